/*
 * Checks that an Error's identity, message, marks and stack stay independent of one another, and
 * that ErrorOr holds either a value or a failure. The death test at the end covers the two misuses
 * of ErrorOr that abort.
 */
#include "core/errors/errors.h"

#include <memory>

#include <gtest/gtest.h>

namespace sorvik {
namespace {

TEST(ErrorTest, EmptyMeansSuccess) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_FALSE(e);
  EXPECT_EQ(e.message(), "");
  EXPECT_TRUE(Error::Wrap(e, "context").ok());
}

TEST(ErrorTest, WrapReadsContextColonCauseAndKeepsIdentity) {
  Error sentinel = Error::New("EOF");
  Error wrapped = Error::Wrap(Error::Wrap(sentinel, "inner"), "outer");
  EXPECT_EQ(wrapped.message(), "outer: inner: EOF");
  EXPECT_TRUE(wrapped.Is(sentinel));
  // Same text but a separate node: identity decides, not the message.
  EXPECT_FALSE(Error::New("EOF").Is(sentinel));
  EXPECT_EQ(wrapped.cause().message(), "inner: EOF");
}

TEST(ErrorTest, MarksClassifyWithoutChangingTheMessage) {
  Error retryable = Error::New("retryable");
  Error written = Error::New("written");
  Error cause = Error::New("EOF");
  // The second WithMark copies the result of the first, so both marks have to survive the copy.
  Error marked = Error::Wrap(cause, "reading").WithMark(retryable).WithMark(written);
  EXPECT_EQ(marked.message(), "reading: EOF");
  EXPECT_EQ(marked.cause().message(), "EOF");
  EXPECT_TRUE(marked.Is(cause));
  EXPECT_TRUE(marked.Is(retryable));
  EXPECT_TRUE(marked.Is(written));
  // Wrapping keeps the marks; the original and other errors carry none.
  Error outer = Error::Wrap(marked, "outer");
  EXPECT_EQ(outer.message(), "outer: reading: EOF");
  EXPECT_TRUE(outer.Is(retryable));
  // A fresh wrap of the same cause: a mark belongs to the copy that WithMark returns, not to the
  // cause beneath it.
  EXPECT_FALSE(Error::Wrap(cause, "reading").Is(retryable));
  EXPECT_FALSE(retryable.Is(written));
  // Success takes no mark; the stack stays.
  EXPECT_TRUE(Error().WithMark(retryable).ok());
  EXPECT_FALSE(Error::WithStack("boom").WithMark(retryable).stack().empty());
}

TEST(ErrorTest, StackNeverEntersTheMessage) {
  Error e = Error::WithStack("boom");
  EXPECT_EQ(e.message(), "boom");
  EXPECT_FALSE(e.stack().empty());
  EXPECT_TRUE(Error::New("plain").stack().empty());
}

TEST(ErrorTest, ErrorfFormats) {
  EXPECT_EQ(Errorf("duplicate field id {}", 7).message(), "duplicate field id 7");
  // Both constructors are implicit, so a function can return a plain value or an Error directly.
  ErrorOr<int> v = 3;
  ErrorOr<int> f = Errorf("bad");
  EXPECT_TRUE(v.ok());
  EXPECT_EQ(*v, 3);
  EXPECT_EQ(f.error().message(), "bad");
}

// A type with no default constructor, as many records are.
struct Handle {
  explicit Handle(int fd) : fd(fd) {}
  int fd;
};

TEST(ErrorOrTest, HoldsValuesWithoutDefaultConstructor) {
  ErrorOr<Handle> h = Handle(4);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->fd, 4);
  ErrorOr<Handle> failed = Error::New("closed");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "closed");
  ErrorOr<std::unique_ptr<Handle>> moved = std::make_unique<Handle>(5);
  // A unique_ptr cannot be copied; std::move selects the value() overload for rvalues, which hands
  // out T&&.
  std::unique_ptr<Handle> taken = std::move(moved).value();
  EXPECT_EQ(taken->fd, 5);
}

TEST(ErrorOrDeathTest, MisuseEndsTheProcessWithAMessage) {
  // EXPECT_DEATH runs the block in a child process and matches the pattern against its stderr, so
  // the abort does not end the test program.
  EXPECT_DEATH(
      {
        ErrorOr<int> failed = Error::New("closed");
        (void)*failed;
      },
      "value read from an error: closed");
  // Here the construction itself aborts, before a value is asked for.
  EXPECT_DEATH({ ErrorOr<int> none = Error(); }, "made from a success");
}

}  // namespace
}  // namespace sorvik
