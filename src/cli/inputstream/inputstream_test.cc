#include "cli/inputstream/inputstream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <isa-l/crc.h>

#include "cli/inputstream/testcompress.h"

namespace sorvik::inputstream {
namespace {

using testing::GzipMember;
using ::testing::HasSubstr;
using testing::ZstdFrame;
using testing::ZstdSkippableFrame;

// Lines of text that compress, `n` bytes of them.
std::string Text(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "{\"line\":" + std::to_string(i) + ",\"text\":\"abcdefgh\"}\n";
  s.resize(n);
  return s;
}

struct Decoded {
  std::string out;
  Error error;
};

// Feeds `stream` in pieces of `piece` bytes with room for `room` bytes of
// output at a time, checking the decoder's contract on every step.
Decoded DecodeInPieces(Encoding encoding, std::string_view stream, size_t piece, size_t room) {
  std::unique_ptr<Decoder> d = Decoder::New(encoding);
  Decoded r;
  std::string buf(room, '\0');
  while (!stream.empty()) {
    std::string_view in = stream.substr(0, piece);
    Decoder::Step step = d->Decode(in, buf);
    EXPECT_LE(step.consumed, in.size());
    EXPECT_LE(step.produced, room);
    r.out.append(buf.data(), step.produced);
    if ((r.error = step.error)) return r;
    // Unless the output filled up, every byte offered was taken.
    if (step.produced < room) {
      EXPECT_EQ(step.consumed, in.size());
    }
    stream.remove_prefix(step.consumed);
  }
  // Whatever a full output held back.
  for (;;) {
    Decoder::Step step = d->Decode({}, buf);
    r.out.append(buf.data(), step.produced);
    if ((r.error = step.error)) return r;
    if (step.produced < room) break;
  }
  r.error = d->Finish();
  return r;
}

TEST(SniffTest, RecognisesMagicBytes) {
  struct Case {
    std::string head;
    Encoding want;
  };
  const Case cases[] = {
      {"\x1f\x8b\x08\x00", Encoding::kGzip},
      {"\x1f\x8b", Encoding::kGzip},
      {"\x28\xb5\x2f\xfd", Encoding::kZstd},
      {"\x50\x2a\x4d\x18", Encoding::kZstd},  // skippable frames, 0x184D2A50 to 0x184D2A5F
      {"\x5f\x2a\x4d\x18", Encoding::kZstd},
      {"\x60\x2a\x4d\x18", Encoding::kPlain},
      {"\x28\xb5\x2f", Encoding::kPlain},
      {"\x1f", Encoding::kPlain},
      {"{\"a\"", Encoding::kPlain},
      {"", Encoding::kPlain},
  };
  for (const Case& c : cases) EXPECT_EQ(Sniff(c.head), c.want) << EncodingName(c.want);
}

// `member` (from GzipMember) with a header that has every optional field:
// extra data, a name, a comment and the header's own CRC.
std::string WithFullHeader(const std::string& member) {
  static constexpr char kHeader[] = "\x1f\x8b\x08\x1e\x00\x00\x00\x00\x00\xff\x04\x00xtraname.jsonl\0a comment";
  std::string h(kHeader, sizeof kHeader);  // with the comment's NUL
  uint32_t crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(h.data()), h.size());
  h.push_back(static_cast<char>(crc & 0xff));
  h.push_back(static_cast<char>((crc >> 8) & 0xff));
  return h + member.substr(10);
}

// Several members or frames, skippable frames and empty ones, decoded whole
// and in pieces as small as a byte, give the same bytes.
TEST(DecoderTest, DecodesEveryMemberAndFrame) {
  const std::string a = Text(300000), b = Text(777), c = Text(70000);
  struct Case {
    Encoding encoding;
    std::string stream, want;
  };
  const Case cases[] = {
      {Encoding::kGzip, GzipMember(a), a},
      {Encoding::kGzip, GzipMember(a) + GzipMember("") + GzipMember(b) + GzipMember(c), a + b + c},
      {Encoding::kGzip, WithFullHeader(GzipMember(b)) + WithFullHeader(GzipMember(c)), b + c},
      {Encoding::kZstd, ZstdFrame(a, true), a},
      {Encoding::kZstd,
       ZstdSkippableFrame("meta") + ZstdFrame(a) + ZstdSkippableFrame("") + ZstdFrame(b, true) + ZstdFrame("") +
           ZstdFrame(c),
       a + b + c},
  };
  for (const Case& c : cases) {
    const char* name = EncodingName(c.encoding).data();
    for (auto [piece, room] : {std::pair<size_t, size_t>{1 << 20, 1 << 20}, {1, 7}, {13, 1}, {4096, 65536}}) {
      Decoded d = DecodeInPieces(c.encoding, c.stream, piece, room);
      EXPECT_TRUE(d.error.ok()) << name << " " << piece << "/" << room << ": " << d.error.message();
      EXPECT_EQ(d.out, c.want) << name << " " << piece << "/" << room;
    }
  }
}

// Broken streams fail once, with what is wrong and where, after handing out
// what came before the fault.
TEST(DecoderTest, ReportsBrokenStreams) {
  const std::string text = Text(200000);
  const std::string gz = GzipMember(text);
  const std::string zs = ZstdFrame(text, true);
  auto flip = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x55);
    return s;
  };
  struct Case {
    const char* what;
    Encoding encoding;
    std::string stream;
    std::string want;   // the error message, whole or its start
    size_t good_bytes;  // decoded bytes that must come out first
  };
  const size_t n = gz.size();
  // A member header and a deflate block of the reserved type.
  const std::string kBadDeflateBlock("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff\x07", 11);
  // A frame header and a block of the reserved type.
  const std::string kBadZstdBlock("\x28\xb5\x2f\xfd\x00\x00\x07\x00\x00", 9);
  const std::string kOldFormatFrame("\x26\xb5\x2f\xfd\x00\xd6\x03\xc6", 8);
  const Case cases[] = {
      {"gzip cut in its header", Encoding::kGzip, gz.substr(0, 5), "gzip stream truncated at byte 5", 0},
      {"gzip cut in its data", Encoding::kGzip, gz.substr(0, n / 2),
       fmt::format("gzip stream truncated at byte {}", n / 2), 1000},
      {"gzip cut in its trailer", Encoding::kGzip, gz.substr(0, n - 3),
       fmt::format("gzip stream truncated at byte {}", n - 3), text.size()},
      {"second member cut", Encoding::kGzip, gz + gz.substr(0, 1),
       fmt::format("gzip stream truncated at byte {}", n + 1), text.size()},
      {"gzip data corrupt", Encoding::kGzip, gz + kBadDeflateBlock, fmt::format("gzip data corrupt at byte {}", n + 11),
       text.size()},
      {"gzip reserved flags", Encoding::kGzip, gz + "\x1f\x8b\x08\x20" + gz.substr(4),
       fmt::format("gzip data corrupt at byte {}: reserved header flags are set", n), text.size()},
      {"gzip header CRC", Encoding::kGzip, gz + flip(WithFullHeader(gz), 20),
       fmt::format("gzip data corrupt at byte {}: header CRC mismatch", n), text.size()},
      {"gzip CRC", Encoding::kGzip, flip(gz, n - 8), fmt::format("gzip CRC or size mismatch at byte {}", n),
       text.size()},
      {"gzip size", Encoding::kGzip, flip(gz, n - 2), fmt::format("gzip CRC or size mismatch at byte {}", n),
       text.size()},
      {"after the last member", Encoding::kGzip, gz + "trailing junk",
       fmt::format("not gzip data after the last member, at byte {}", n), text.size()},
      {"one byte after the last member", Encoding::kGzip, gz + "x",
       fmt::format("not gzip data after the last member, at byte {}", n), text.size()},
      {"zstd cut", Encoding::kZstd, zs.substr(0, zs.size() - 1),
       fmt::format("zstd stream truncated at byte {}", zs.size() - 1), 0},
      {"zstd corrupt", Encoding::kZstd, zs + kBadZstdBlock, "zstd data corrupt at byte ", text.size()},
      {"zstd checksum", Encoding::kZstd, flip(zs, zs.size() - 1), "zstd checksum mismatch at byte ", 0},
      {"after the last frame", Encoding::kZstd, zs + "trailing junk",
       fmt::format("not zstd data after the last frame, at byte {}", zs.size()), text.size()},
      {"one byte after the last frame", Encoding::kZstd, zs + "x",
       fmt::format("not zstd data after the last frame, at byte {}", zs.size()), text.size()},
      {"next frame cut in its magic", Encoding::kZstd, zs + "\x28\xb5",
       fmt::format("zstd stream truncated at byte {}", zs.size() + 2), text.size()},
      // Frames of zstd's formats from before 1.0 (here 0.6), which libzstd
      // would decode too.
      {"old format first", Encoding::kZstd, kOldFormatFrame, "zstd data corrupt at byte 0: not a zstd frame", 0},
      {"old format after a frame", Encoding::kZstd, zs + kOldFormatFrame,
       fmt::format("not zstd data after the last frame, at byte {}", zs.size()), text.size()},
      // A frame that asks for a 1 GiB window: magic, descriptor, window
      // descriptor (log 30), an empty last raw block.
      {"zstd window", Encoding::kZstd, std::string("\x28\xb5\x2f\xfd\x00\xa0\x01\x00\x00", 9),
       "zstd frame at byte 0 needs a window larger than 128 MiB", 0},
  };
  for (const Case& c : cases) {
    for (auto [piece, room] : {std::pair<size_t, size_t>{1 << 20, 1 << 20}, {3, 100}}) {
      Decoded d = DecodeInPieces(c.encoding, c.stream, piece, room);
      EXPECT_THAT(d.error.message(), ::testing::StartsWith(c.want)) << c.what << " " << piece;
      EXPECT_GE(d.out.size(), c.good_bytes) << c.what;
      EXPECT_EQ(d.out, text.substr(0, d.out.size())) << c.what;
    }
  }
}

// A zstd frame whose header promises more bytes than its blocks hold fails,
// also when its last block is empty, which libzstd's streaming decoder
// alone lets pass.
TEST(DecoderTest, ZstdFrameShorterThanItsHeaderSays) {
  // Magic, descriptor (a two-byte content size), window descriptor, content
  // size 6656, an empty last raw block.
  const std::string frame("\x28\xb5\x2f\xfd\x40\x00\x00\x19\x01\x00\x00", 11);
  for (auto [piece, room] : {std::pair<size_t, size_t>{1 << 20, 1 << 20}, {1, 1}, {3, 100}}) {
    Decoded d = DecodeInPieces(Encoding::kZstd, ZstdFrame("before") + frame, piece, room);
    EXPECT_THAT(d.error.message(), ::testing::StartsWith("zstd ")) << piece;
    EXPECT_FALSE(d.error.ok()) << piece;
    EXPECT_EQ(d.out, "before") << piece;
    if (piece < 1 << 20) {
      EXPECT_EQ(d.error.message(), fmt::format("zstd frame size mismatch at byte {}: its header says 6656 bytes, "
                                               "it holds 0",
                                               ZstdFrame("before").size() + frame.size()));
    }
  }
}

class InputStreamTest : public ::testing::Test {
 protected:
  // A file holding `data`, open for reading.
  int File(std::string_view data) {
    std::string path = ::testing::TempDir() + "/inputstream_test_file";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }

  // Everything `in` hands out, read `chunk` bytes at a time.
  static std::string ReadAll(InputStream& in, size_t chunk) {
    std::string out, buf(chunk, '\0');
    while (size_t n = in.Read(buf.data(), chunk)) out.append(buf.data(), n);
    return out;
  }
};

// Plain input, however short, passes through untouched; compressed input of
// many blocks comes out decoded, and the stored bytes reach the file's size.
TEST_F(InputStreamTest, ReadsEveryEncoding) {
  const std::string big = Text(9 * InputStream::kBlockBytes + 12345);
  struct Case {
    std::string stored, want;
    Encoding encoding;
  };
  const Case cases[] = {
      {"", "", Encoding::kPlain},
      {"\x1f", "\x1f", Encoding::kPlain},
      {"{}\n", "{}\n", Encoding::kPlain},
      {big, big, Encoding::kPlain},
      {GzipMember(big) + GzipMember("{}\n"), big + "{}\n", Encoding::kGzip},
      {ZstdSkippableFrame("x") + ZstdFrame(big), big, Encoding::kZstd},
  };
  for (const Case& c : cases) {
    for (auto [chunk, decoding] :
         {std::pair{size_t{1} << 18, Decoding::kOwnThread}, std::pair{size_t{1000}, Decoding::kOwnThread},
          std::pair{size_t{1} << 18, Decoding::kInCaller}, std::pair{size_t{1000}, Decoding::kInCaller}}) {
      InputStream in(File(c.stored), /*owned=*/true, decoding);
      EXPECT_EQ(ReadAll(in, chunk), c.want) << EncodingName(c.encoding);
      EXPECT_EQ(in.encoding(), c.encoding);
      EXPECT_TRUE(in.error().ok()) << in.error().message();
      EXPECT_EQ(in.stored_bytes(), c.stored.size());
    }
  }
}

TEST_F(InputStreamTest, ReportsErrorsAfterTheGoodBytes) {
  const std::string big = Text(3 * InputStream::kBlockBytes);
  std::string gz = GzipMember(big);
  for (Decoding decoding : {Decoding::kOwnThread, Decoding::kInCaller}) {
    InputStream cut(File(gz.substr(0, gz.size() - 100)), /*owned=*/true, decoding);
    std::string got = ReadAll(cut, 1 << 16);
    EXPECT_EQ(got, big.substr(0, got.size()));
    EXPECT_GT(got.size(), 2 * InputStream::kBlockBytes);
    EXPECT_EQ(cut.error().message(), fmt::format("gzip stream truncated at byte {}", gz.size() - 100));
    EXPECT_EQ(cut.Read(got.data(), 1), 0u);  // stays done
  }

  int dir = ::open(::testing::TempDir().c_str(), O_RDONLY | O_CLOEXEC);
  InputStream directory(dir, /*owned=*/true);
  EXPECT_EQ(ReadAll(directory, 100), "");
  EXPECT_EQ(directory.error().message(), "Is a directory");
}

// Standard input is a pipe: the stream reads it as it comes and, when it
// does not own it, leaves it open.
TEST_F(InputStreamTest, ReadsAPipe) {
  const std::string text = Text(5 * InputStream::kBlockBytes);
  const std::string stored = ZstdFrame(text.substr(0, 1000)) + ZstdFrame(text.substr(1000));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < stored.size(); at += 777) {
      size_t n = std::min<size_t>(777, stored.size() - at);
      if (::write(fds[1], stored.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fds[1]);
  });
  {
    InputStream in(fds[0], /*owned=*/false);
    EXPECT_EQ(ReadAll(in, 1 << 16), text);
    EXPECT_TRUE(in.error().ok()) << in.error().message();
  }
  writer.join();
  EXPECT_EQ(::close(fds[0]), 0);
}

// A stream given up before its end stops its decoding thread and then
// closes the input it owns, and only that one. One never read leaves its
// input untouched.
TEST_F(InputStreamTest, StopsWhenDestroyedEarly) {
  const std::string gz = GzipMember(Text(20 * InputStream::kBlockBytes));
  for (size_t reads : {0, 1, 3}) {
    for (bool owned : {true, false}) {
      const int fd = File(gz);
      {
        InputStream in(fd, owned);
        std::string buf(1000, '\0');
        for (size_t i = 0; i < reads; ++i) EXPECT_EQ(in.Read(buf.data(), buf.size()), buf.size());
      }
      const bool open = ::fcntl(fd, F_GETFD) != -1;
      EXPECT_EQ(open, !owned) << reads;
      if (open) {
        if (reads == 0) {
          EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
        }
        ::close(fd);
      }
    }
  }
}

// A source that hands out its bytes a few at a time (the head, too, comes
// in pieces) and, when given an error, fails after them.
class PieceSource final : public Source {
 public:
  PieceSource(std::string data, size_t piece, Error fault)
      : data_(std::move(data)), piece_(piece), fault_(std::move(fault)) {}
  size_t Read(char* dst, size_t n) override {
    const size_t k = std::min({n, piece_, data_.size() - at_});
    if (k == 0) error_ = fault_;
    std::memcpy(dst, data_.data() + at_, k);
    at_ += k;
    return k;
  }
  const Error& error() const override { return error_; }

 private:
  const std::string data_;
  const size_t piece_;
  const Error fault_;
  size_t at_ = 0;
  Error error_;
};

// Any source sits under the decoders: what it hands out is decoded however
// it is cut, and its own error ends the stream as it is, after every byte
// it gave.
TEST_F(InputStreamTest, ReadsAnySource) {
  const std::string text = Text(3 * InputStream::kBlockBytes + 77);
  const std::string gz = GzipMember(text.substr(0, 1000)) + GzipMember(text.substr(1000));
  const std::string zst = ZstdFrame(text);
  const Error cut = Error::New("s3://b/k: reading stopped at byte 5 after 3 resumes: connection reset");
  struct Case {
    std::string given;  // by the source, before its end or its fault
    size_t piece;
    Error fault;
    std::string want;  // the whole of it, or a prefix when the source fails
  };
  const Case cases[] = {
      {text, 1, {}, text}, {text.substr(0, 5000), 3000, cut, text},          {gz, 1, {}, text},
      {zst, 7, {}, text},  {zst.substr(0, zst.size() / 2), 5000, cut, text}, {"ab", 1, cut, "ab"},
      {"", 1, cut, ""},
  };
  for (const Case& c : cases) {
    for (Decoding decoding : {Decoding::kOwnThread, Decoding::kInCaller}) {
      SCOPED_TRACE(fmt::format("{} bytes in pieces of {}", c.given.size(), c.piece));
      InputStream in(std::make_unique<PieceSource>(c.given, c.piece, c.fault), decoding);
      const std::string got = ReadAll(in, 1 << 16);
      if (c.fault) {
        EXPECT_EQ(got, c.want.substr(0, got.size()));
        EXPECT_EQ(in.error(), c.fault) << in.error().message();
      } else {
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(in.error().ok()) << in.error().message();
      }
    }
  }
}

}  // namespace
}  // namespace sorvik::inputstream
