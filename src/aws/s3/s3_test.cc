/*
 * Checks the S3 client on two levels. The tests for addressing, URIs and listing pages call those
 * parts directly and compare results, with no server. The S3Standin tests send real signed
 * requests to one local server process shared by the suite, whose objects and faults come from the
 * JSON in kObjects. That server appends a record of what it received to a file; SetUp remembers
 * the file's length and Records returns what came after it. The environment must therefore be set
 * before a client is made, and Records read after the client has acted.
 */
#include "aws/s3/s3.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/awsclient/documents.h"
#include "aws/awstesting/standin.h"
#include "aws/awstesting/test_env.h"
#include "aws/s3/s3_internal.h"

namespace sorvik::s3 {
namespace {

using awsclient::Config;
using awsclient::Session;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Record = std::map<std::string, awsclient::JsonField>;

// The stand-in's pattern: each 16-byte line is its offset.
std::string Pattern(size_t size, bool changed = false) {
  // Both forms of a line are 16 bytes: 15 digits and a newline, or 14 digits, a star and a
  // newline. Pattern(40) builds three lines, 48 bytes, and the resize cuts the last one after 8
  // digits. A size of 0 gives an empty string.
  std::string out;
  for (size_t offset = 0; out.size() < size; offset += 16)
    out += changed ? fmt::format("{:014}*\n", offset) : fmt::format("{:015}\n", offset);
  out.resize(size);
  return out;
}

// Reads a whole object in small pieces.
std::string ReadAll(ObjectReader& reader) {
  // Read returns 0 at the end of the body and also after a failure, so a short result looks like a
  // complete one here. Callers check the reader's error() afterwards.
  std::string out;
  char buf[4096];
  while (size_t n = reader.Read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

// A field the record lacks gives "<absent>", so a comparison with it fails visibly and differs
// from a field that is there but empty.
std::string Field(const Record& rec, const std::string& name) {
  auto it = rec.find(name);
  return it == rec.end() ? "<absent>" : it->second.text;
}

// ---- addressing, as botocore 1.43 addresses the same requests ----

TEST(Addressing, FollowsBotocore) {
  // Each row was checked with botocore: a client built with these settings
  // and an event hook that recorded the URL of GetObject without sending.
  struct Case {
    const char* region;
    // Applied after AWS_REGION, each entry as one environment variable.
    std::map<std::string, std::string> env;
    const char* profile;  // lines of [default] in ~/.aws/config
    const char* bucket;
    const char* key;
    const char* url;
  };
  // The rows keep a pointer into this string, so it has to be declared before them and live as
  // long. It holds printable punctuation and a blank; the expected URL leaves just "~-._"
  // unescaped.
  const std::string punctuation = "!\"#$&'()*+,:;<=>?@[\\]^`{|}~-._ ";
  // The rows pin both sides of each rule. "ab" is too short for a host label, "ab-" ends in a
  // dash, "My_Bucket" has capitals and an underscore, and "my.bucket" has a dot over https, so
  // these go in the path. The keys "/k" and "./k" must keep their slash and dot: the path is not
  // normalized. us-east-1 gives the host without a region unless FIPS or the regional setting is
  // on.
  const Case cases[] = {
      // AWS endpoints: virtual-hosted unless the bucket cannot be a host name.
      {"eu-west-1", {}, "", "mybucket", "k", "https://mybucket.s3.eu-west-1.amazonaws.com/k"},
      {"us-east-1", {}, "", "mybucket", "a b+c%d/é//x", "https://mybucket.s3.amazonaws.com/a%20b%2Bc%25d/%C3%A9//x"},
      {"eu-west-1",
       {},
       "",
       "mybucket",
       punctuation.c_str(),
       "https://mybucket.s3.eu-west-1.amazonaws.com/"
       "%21%22%23%24%26%27%28%29%2A%2B%2C%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~-._%20"},
      {"eu-west-1", {}, "", "mybucket", "/k", "https://mybucket.s3.eu-west-1.amazonaws.com//k"},
      {"eu-west-1", {}, "", "mybucket", "./k", "https://mybucket.s3.eu-west-1.amazonaws.com/./k"},
      {"eu-west-1", {}, "", "a--b", "k", "https://a--b.s3.eu-west-1.amazonaws.com/k"},
      {"eu-west-1", {}, "", "my.bucket", "k", "https://s3.eu-west-1.amazonaws.com/my.bucket/k"},
      {"eu-west-1", {}, "", "My_Bucket", "k", "https://s3.eu-west-1.amazonaws.com/My_Bucket/k"},
      {"eu-west-1", {}, "", "ab", "k", "https://s3.eu-west-1.amazonaws.com/ab/k"},
      {"eu-west-1", {}, "", "ab-", "k", "https://s3.eu-west-1.amazonaws.com/ab-/k"},
      {"eu-west-1", {}, "", "192.168.1.1", "k", "https://s3.eu-west-1.amazonaws.com/192.168.1.1/k"},
      {"eu-west-1",
       {},
       "s3 =\n  addressing_style = path\n",
       "mybucket",
       "k",
       "https://s3.eu-west-1.amazonaws.com/mybucket/k"},
      {"eu-west-1",
       {},
       "s3 =\n  addressing_style = virtual\n",
       "my.bucket",
       "k",
       "https://s3.eu-west-1.amazonaws.com/my.bucket/k"},
      // Partitions, FIPS and dual-stack.
      {"eu-west-1",
       {{"AWS_USE_FIPS_ENDPOINT", "true"}},
       "",
       "mybucket",
       "k",
       "https://mybucket.s3-fips.eu-west-1.amazonaws.com/k"},
      {"eu-west-1",
       {{"AWS_USE_DUALSTACK_ENDPOINT", "true"}},
       "",
       "mybucket",
       "k",
       "https://mybucket.s3.dualstack.eu-west-1.amazonaws.com/k"},
      {"eu-west-1",
       {},
       "use_fips_endpoint = true\nuse_dualstack_endpoint = true\n",
       "mybucket",
       "k",
       "https://mybucket.s3-fips.dualstack.eu-west-1.amazonaws.com/k"},
      {"us-east-1",
       {{"AWS_USE_FIPS_ENDPOINT", "true"}},
       "",
       "mybucket",
       "k",
       "https://mybucket.s3-fips.us-east-1.amazonaws.com/k"},
      {"us-east-1",
       {{"AWS_S3_US_EAST_1_REGIONAL_ENDPOINT", "regional"}},
       "",
       "mybucket",
       "k",
       "https://mybucket.s3.us-east-1.amazonaws.com/k"},
      {"cn-north-1", {}, "", "mybucket", "k", "https://mybucket.s3.cn-north-1.amazonaws.com.cn/k"},
      {"us-gov-west-1", {}, "", "mybucket", "k", "https://mybucket.s3.us-gov-west-1.amazonaws.com/k"},
      // Configured endpoints: path style unless virtual-hosted is asked for,
      // and never for an IP address; FIPS and dual-stack do not apply.
      {"eu-west-1",
       {{"AWS_ENDPOINT_URL_S3", "http://127.0.0.1:9000"}},
       "",
       "mybucket",
       "k",
       "http://127.0.0.1:9000/mybucket/k"},
      {"eu-west-1",
       {{"AWS_ENDPOINT_URL", "http://127.0.0.1:9000"}},
       "s3 =\n  addressing_style = virtual\n",
       "mybucket",
       "k",
       "http://127.0.0.1:9000/mybucket/k"},
      {"eu-west-1",
       {{"AWS_ENDPOINT_URL_S3", "http://[::1]:9000"}},
       "",
       "mybucket",
       "k",
       "http://[::1]:9000/mybucket/k"},
      {"eu-west-1",
       {},
       "endpoint_url = http://localhost:9000/base\n",
       "mybucket",
       "k",
       "http://localhost:9000/base/mybucket/k"},
      {"eu-west-1",
       {{"AWS_ENDPOINT_URL_S3", "http://localhost:9000"}},
       "s3 =\n  addressing_style = virtual\n",
       "mybucket",
       "k",
       "http://mybucket.localhost:9000/k"},
      {"eu-west-1",
       {{"AWS_ENDPOINT_URL_S3", "https://s3.example.com"}},
       "",
       "mybucket",
       "k",
       "https://s3.example.com/mybucket/k"},
      {"eu-west-1",
       {{"AWS_ENDPOINT_URL_S3", "https://s3.example.com/base"}},
       "s3 =\n  addressing_style = virtual\n",
       "mybucket",
       "k",
       "https://mybucket.s3.example.com/base/k"},
      {"eu-west-1",
       {{"AWS_ENDPOINT_URL_S3", "https://s3.example.com"}},
       "s3 =\n  addressing_style = virtual\n",
       "my.bucket",
       "k",
       "https://s3.example.com/my.bucket/k"},
      // Dots make labels of a host name over plain http (botocore 1.29
      // still chose path style here).
      {"eu-west-1",
       {{"AWS_ENDPOINT_URL_S3", "http://s3.example.com"}},
       "s3 =\n  addressing_style = virtual\n",
       "my.bucket",
       "k",
       "http://my.bucket.s3.example.com/k"},
      {"eu-west-1",
       {{"AWS_ENDPOINT_URL_S3", "https://s3.example.com"},
        {"AWS_USE_FIPS_ENDPOINT", "true"},
        {"AWS_USE_DUALSTACK_ENDPOINT", "true"}},
       "",
       "mybucket",
       "k",
       "https://s3.example.com/mybucket/k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh environment for each row, so that no variable or config file of one row carries over
    // into the next.
    awstesting::ScopedAwsEnv env;
    env.Set("AWS_REGION", c.region);
    for (const auto& [name, value] : c.env) env.Set(name, value);
    // The row's text follows "[default]" directly, so it must bring its own newlines and the
    // indentation that nests addressing_style under "s3 =".
    env.WriteFile(".aws/config", std::string("[default]\n") + c.profile);
    auto session = Session::New();
    ASSERT_TRUE(session.ok()) << session.error().message();
    Client client(*session);
    // Compares the address alone; no object is requested, so the buckets need not exist.
    auto url = client.ObjectUrl(c.bucket, c.key);
    ASSERT_TRUE(url.ok()) << url.error().message();
    EXPECT_EQ(*url, c.url);
  }
}

TEST(Addressing, AnUnknownStyleFailsEveryRequest) {
  awstesting::ScopedAwsEnv env;
  env.Set("AWS_REGION", "eu-west-1");
  env.WriteFile(".aws/config", "[default]\ns3 =\n  addressing_style = sideways\n");
  auto session = Session::New();
  ASSERT_TRUE(session.ok());
  Client client(*session);
  auto objects = client.List("b", "");
  ASSERT_FALSE(objects.ok());
  EXPECT_EQ(objects.error().message(),
            "s3://b/: invalid s3 addressing_style \"sideways\": it must be auto, path or virtual");
}

// The blank and the "%20" in the key both survive, since S3 keys may contain either and decoding
// would name another object.
TEST(ParseUri, BucketAndKeyAsWritten) {
  auto l = ParseUri("s3://logs/2024/a b%20.gz");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->bucket, "logs");
  EXPECT_EQ(l->key, "2024/a b%20.gz");
  EXPECT_EQ(ParseUri("s3://logs")->key, "");
  // In turn: no scheme, no bucket, an empty bucket before a key, and a scheme that is not followed
  // by two slashes.
  for (const char* bad : {"logs/a", "s3://", "s3:///a", "S3:/x"}) EXPECT_FALSE(ParseUri(bad).ok()) << bad;
}

// Keys are URL-decoded but the token is not. In "a+b%2Bc%C3%A9" the plus becomes a blank, "%2B" a
// plus and "%C3%A9" the two bytes of é, while the token "t+1" keeps its plus because it has to go
// back to the service unchanged. The ETag loses its XML escapes but keeps its quotes.
TEST(ParseListPage, ReadsEntriesAndRefusesWhatIsNoListing) {
  auto page = ParseListPage(
      "<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>"
      "<NextContinuationToken>t+1</NextContinuationToken>"
      "<Contents><Key>a+b%2Bc%C3%A9</Key><ETag>&quot;e1&quot;</ETag><Size>12</Size></Contents>"
      "<Contents><Key>x/y</Key><ETag>\"e2\"</ETag><Size>0</Size></Contents></ListBucketResult>");
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(page->objects.size(), 2u);
  EXPECT_EQ(page->objects[0].key, "a b+cé");
  EXPECT_EQ(page->objects[0].etag, "\"e1\"");
  EXPECT_EQ(page->objects[0].size, 12u);
  EXPECT_EQ(page->objects[1].key, "x/y");
  EXPECT_TRUE(page->truncated);
  EXPECT_EQ(page->next_token, "t+1");
  struct Bad {
    const char* xml;
    const char* error;
  } bad[] = {
      {"<Error><Code>x</Code></Error>", "not a ListBucketResult"},
      {"<ListBucketResult><Contents><Key>a</Key><Size>-1</Size></Contents></ListBucketResult>", "\"-1\" as the size"},
      {"<ListBucketResult><Contents><Size>1</Size></Contents></ListBucketResult>", "has no Key"},
      {"<ListBucketResult><Contents><Key>a</Key>", "not closed"},
      {"<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>", "no continuation token"},
  };
  // A page is refused rather than partly used. Truncated without a token is an error as well: the
  // rest of the listing could not be asked for, and returning the page would pass off part of it
  // as the whole.
  for (const Bad& b : bad) {
    auto p = ParseListPage(b.xml);
    ASSERT_FALSE(p.ok()) << b.xml;
    EXPECT_THAT(p.error().message(), HasSubstr(b.error));
  }
}

// ---- through the stand-in ----

constexpr char kObjects[] = R"({"buckets": {
  "logs": {
    "objects": {
      "one.log": {"text": "hello\n"},
      "odd/a b+c%d é//x ~*": {"text": "odd key\n"},
      "cut.bin": {"size": 300000, "faults": {"cut_after": 100000, "cut_times": 2}},
      "cut-often.bin": {"size": 500000, "faults": {"cut_after": 100000, "cut_times": 9}},
      "changed.bin": {"size": 300000, "faults": {"cut_after": 100000, "cut_times": 1, "change_after": 1}},
      "slow.log": {"text": "after two refusals\n", "faults": {"slowdown": 2}},
      "denied.log": {"text": "x", "faults": {"error": "AccessDenied"}},
      "empty.log": {"text": ""}
    },
    "generate": [{"prefix": "pages/", "count": 7, "size": 40}, {"prefix": "many/", "count": 40, "size": 3000}]
  },
  "private": {"denied": true}
}})";

// Runs one server process for the whole suite, since the static members outlive the fixture object
// that gtest makes for each test. The environment and the record offset belong to that object.
// Tests that loop over cases call SetUp again for each case, which moves the offset and restores
// the five variables it sets; other variables and written config files stay until a case
// overwrites them.
class S3Standin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    dir_ = new std::string(fmt::format("/tmp/sorvik-s3-standin-{}", getpid()));
    std::filesystem::create_directories(*dir_);
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the server is started with it.
    std::ofstream(*dir_ + "/objects.json") << kObjects;
    // "--max-keys 3" makes listings span pages: the seven keys under "pages/" take three requests,
    // with 3, 3 and 1 keys.
    auto s = awstesting::StandinProcess::Start("s3_standin.py", {"--objects", *dir_ + "/objects.json", "--record",
                                                                 *dir_ + "/record.jsonl", "--max-keys", "3"});
    ASSERT_TRUE(s.ok()) << s.error().message();
    // Ownership passes to the static pointer, which TearDownTestSuite deletes.
    standin_ = std::move(*s).release();
  }
  static void TearDownTestSuite() {
    // The process goes before the directory, because its record file lies in there.
    delete standin_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    std::error_code ec;
    // The error_code overload does not throw when there is no record file yet. It then returns the
    // largest value of its type, which is why the offset is put back to 0.
    offset_ = std::filesystem::file_size(*dir_ + "/record.jsonl", ec);
    if (ec) offset_ = 0;
    env_.Set("AWS_ACCESS_KEY_ID", "AKIDSTANDIN");
    env_.Set("AWS_SECRET_ACCESS_KEY", "standin-secret");
    env_.Set("AWS_REGION", "us-east-1");
    // Sends the client to the local server. A test that wants another spelling of the address has
    // to set this after SetUp.
    env_.Set("AWS_ENDPOINT_URL_S3", standin_->url());
  }
  // The requests the stand-in saw during this test; each was signed right.
  std::vector<Record> Records() {
    std::ifstream in(*dir_ + "/record.jsonl");
    std::stringstream ss;
    ss << in.rdbuf();
    // Skips what earlier tests and cases recorded. The min keeps substr from throwing when the
    // file is missing or shorter than the offset; the result is then an empty list.
    std::istringstream lines(ss.str().substr(std::min<size_t>(offset_, ss.str().size())));
    std::vector<Record> out;
    for (std::string line; std::getline(lines, line);) {
      // A line that is no JSON object fails the test but is then skipped, because its value must
      // not be read.
      auto rec = awsclient::ParseJsonObject(line);
      EXPECT_TRUE(rec.ok()) << line;
      if (!rec.ok()) continue;
      // Checked here for each record, so a call to Records tests the signatures even when its
      // result is dropped.
      EXPECT_EQ(Field(*rec, "signature_valid"), "true") << Field(*rec, "signature_error");
      out.push_back(*rec);
    }
    return out;
  }
  // Reads the environment as it is at the call, so a case changes its variables and files first.
  // The base delay of 5 ms keeps the retries after the SlowDown answers short.
  Client NewClient() {
    auto s = Session::New({Config{.retry_base_delay = std::chrono::milliseconds(5)}});
    EXPECT_TRUE(s.ok()) << s.error().message();
    // An EXPECT cannot leave a function that returns a value, so after a failed session the client
    // is built from an empty one and the test goes on, already marked as failed.
    return Client(s.ok() ? *s : Session());
  }

  static awstesting::StandinProcess* standin_;
  static std::string* dir_;
  // Length in bytes of the record file at the last SetUp.
  size_t offset_ = 0;
  awstesting::ScopedAwsEnv env_;
};
awstesting::StandinProcess* S3Standin::standin_ = nullptr;
std::string* S3Standin::dir_ = nullptr;

// Follows each location from URI to body: Resolve names the keys, Open and ReadAll fetch the first
// one, and the records show which requests that took. An exact key costs one listing as well,
// because Resolve has to find out whether the key exists.
TEST_F(S3Standin, ReadsObjectsAndPrefixes) {
  struct Case {
    const char* uri;
    std::vector<std::string> keys;  // what Resolve names
    std::string body;               // of the first object
    int resumes = 0;
    // Pages fetched by Resolve: the number of keys divided by three, rounded up.
    int list_requests = 1;
  };
  std::vector<std::string> pages;
  // Zero-padded to five digits like the generated keys, "pages/00000" to "pages/00006", so
  // counting order is also key order.
  for (int i = 0; i < 7; ++i) pages.push_back(fmt::format("pages/{:05}", i));
  const Case cases[] = {
      {"s3://logs/one.log", {"one.log"}, "hello\n"},
      {"s3://logs/pages/", pages, Pattern(40), 0, 3},  // 7 keys, 3 a page
      {"s3://logs/odd/a b+c%d é//x ~*", {"odd/a b+c%d é//x ~*"}, "odd key\n"},
      {"s3://logs/odd/", {"odd/a b+c%d é//x ~*"}, "odd key\n"},
      {"s3://logs/empty.log", {"empty.log"}, ""},
      // Cut after 100000 bytes twice: resumed at 100000 and 200000.
      {"s3://logs/cut.bin", {"cut.bin"}, Pattern(300000), 2},
      // Two 503 SlowDown answers before the body, retried.
      {"s3://logs/slow.log", {"slow.log"}, "after two refusals\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    SetUp();  // records of this case only
    Client client = NewClient();
    auto where = ParseUri(c.uri);
    ASSERT_TRUE(where.ok());
    auto objects = client.Resolve(*where);
    ASSERT_TRUE(objects.ok()) << objects.error().message();
    std::vector<std::string> keys;
    for (const Object& o : *objects) keys.push_back(o.key);
    EXPECT_THAT(keys, ElementsAreArray(c.keys));
    auto reader = client.Open(where->bucket, objects->front());
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    std::string body = ReadAll(**reader);
    EXPECT_TRUE((*reader)->error().ok()) << (*reader)->error().message();
    // Size and content are compared separately, and the content as a bool, so a difference does
    // not print two bodies of up to 300000 bytes.
    EXPECT_EQ(body.size(), c.body.size());
    EXPECT_TRUE(body == c.body) << "the body differs";
    // The offset counts across resumes: for cut.bin it is 300000, not the 100000 bytes of the last
    // answer.
    EXPECT_EQ((*reader)->offset(), c.body.size());
    EXPECT_EQ((*reader)->resumes(), c.resumes);
    // Must remain the size of the whole object, although a resumed answer carries just the rest of
    // it.
    EXPECT_EQ((*reader)->object().size, c.body.size());

    auto records = Records();
    int lists = 0;
    std::vector<std::string> ranges;
    for (const Record& r : records) {
      if (Field(r, "operation") == "ListObjectsV2") {
        ++lists;
        EXPECT_EQ(Field(r, "path"), "/logs");
        EXPECT_THAT(Field(r, "query"), StartsWith("list-type=2&prefix="));
        EXPECT_THAT(Field(r, "query"), HasSubstr("&encoding-type=url"));
        // The count already includes this request, so the token must be missing from the first
        // page's request and present in those that follow.
        EXPECT_EQ(Field(r, "query").find("continuation-token") != std::string::npos, lists > 1);
      } else if (Field(r, "status") == "206") {
        // Status 206 marks the answer to a request with a Range, that is, a resumed one. Its
        // If-Match must carry the ETag of the first answer, or bytes of a replaced object could be
        // joined to those already read.
        ranges.push_back(Field(r, "range"));
        EXPECT_EQ(Field(r, "if_match"), (*reader)->object().etag);
      }
    }
    EXPECT_EQ(lists, c.list_requests);
    // cut.bin has 300000 bytes and loses its connection twice, each time after 100000. The first
    // request starts at 0, so the resumed ones ask from 100000 and from 200000, and the last of
    // them runs to the end.
    if (c.resumes == 2) {
      EXPECT_THAT(ranges, ElementsAre("bytes=100000-", "bytes=200000-"));
    }
  }
}

// Sends requests in both styles and checks the host and path that arrive. Both are part of what is
// signed, so the signature check in Records also shows that the client signs the same escaped path
// it sends.
TEST_F(S3Standin, AddressingReachesTheStandinAsRequested) {
  struct Case {
    const char* endpoint;
    const char* profile;
    std::string host;  // Host header
    const char* list_path;
    const char* get_path;
  };
  // The port is known once the server runs, so the endpoints end in a colon and the port is added
  // to them and to the expected Host header.
  const std::string port = std::to_string(standin_->port());
  const Case cases[] = {
      {"http://127.0.0.1:", "", "127.0.0.1:" + port, "/logs", "/logs/odd/a%20b%2Bc%25d%20%C3%A9//x%20~%2A"},
      {"http://localhost:", "s3 =\n  addressing_style = virtual\n", "logs.localhost:" + port, "/",
       "/odd/a%20b%2Bc%25d%20%C3%A9//x%20~%2A"},
      {"http://localhost:", "", "localhost:" + port, "/logs", "/logs/odd/a%20b%2Bc%25d%20%C3%A9//x%20~%2A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    SetUp();
    // Has to follow SetUp, which sets the same variable to the server's own URL.
    env_.Set("AWS_ENDPOINT_URL_S3", c.endpoint + port);
    env_.WriteFile(".aws/config", std::string("[default]\n") + c.profile);
    Client client = NewClient();
    auto objects = client.List("logs", "odd/");
    ASSERT_TRUE(objects.ok()) << objects.error().message();
    ASSERT_EQ(objects->size(), 1u);
    auto reader = client.Open("logs", objects->front());
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    EXPECT_EQ(ReadAll(**reader), "odd key\n");
    auto records = Records();
    // Exactly one listing and one GetObject, in this order; a retry or a second page would shift
    // the indexes used below.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Field(records[0], "host"), c.host);
    EXPECT_EQ(Field(records[0], "path"), c.list_path);
    // In the query the slash of the prefix is escaped as "%2F", while in the object's path it
    // stays a slash.
    EXPECT_EQ(Field(records[0], "query"), "list-type=2&prefix=odd%2F&encoding-type=url");
    EXPECT_EQ(Field(records[1], "host"), c.host);
    EXPECT_EQ(Field(records[1], "path"), c.get_path);
  }
}

// Covers errors from listing, from opening and from reading midway. cut-often.bin breaks after
// each 100000 bytes: the first request and three resumes deliver 400000, and the fourth break ends
// the reading there. changed.bin is replaced after its first 100000 bytes, so the resumed request
// with the old ETag is answered with 412.
TEST_F(S3Standin, ErrorsAreOneLineWithTheServicesCodeAndNoSecret) {
  struct Case {
    const char* name;
    std::function<void(awstesting::ScopedAwsEnv&)> setup;
    std::function<Error(Client&)> act;
    // A start and not the full text, because the request id or the transport's own words follow
    // it.
    std::string want;  // the start of the message
    // Null where the message alone is checked.
    const Error* mark = nullptr;
  };
  auto read = [](const char* key) {
    return [key](Client& client) -> Error {
      // The object is opened by key alone, with size 0 and no ETag, so a missing key reaches
      // GetObject without a listing that would notice it first.
      auto reader = client.Open("logs", Object{key});
      // A refusal comes from Open itself; a connection lost midway shows in the reader after the
      // body has been read as far as it goes.
      if (!reader.ok()) return reader.error();
      (void)ReadAll(**reader);  // the error is the reader's
      return (*reader)->error();
    };
  };
  auto list = [](const char* bucket, const char* prefix) {
    return [bucket, prefix](Client& client) -> Error { return client.Resolve({bucket, prefix}).error(); };
  };
  auto none = [](awstesting::ScopedAwsEnv&) {};
  const Case cases[] = {
      {"no such bucket", none, list("nobucket", "x/"),
       "s3://nobucket/x/: NoSuchBucket: The specified bucket does not exist status code: 404, request id: "},
      {"no such key", none, read("missing.log"),
       "s3://logs/missing.log: NoSuchKey: The specified key does not exist. status code: 404, request id: "},
      {"access denied to a bucket", none, list("private", ""),
       "s3://private/: AccessDenied: Access Denied status code: 403, request id: "},
      {"access denied to an object", none, read("denied.log"),
       "s3://logs/denied.log: AccessDenied: Access Denied status code: 403, request id: "},
      {"expired credentials", [](awstesting::ScopedAwsEnv& e) { e.Set("AWS_SESSION_TOKEN", "expired"); },
       list("logs", ""), "s3://logs/: ExpiredToken: The provided token has expired. status code: 400, request id: "},
      {"missing credentials",
       [](awstesting::ScopedAwsEnv& e) {
         // The session token set before this stays, and a token without keys does not count as
         // credentials.
         e.Unset("AWS_ACCESS_KEY_ID");
         e.Unset("AWS_SECRET_ACCESS_KEY");
       },
       read("one.log"), "s3://logs/one.log: NoCredentialProviders: no valid providers in chain"},
      {"a prefix with no objects", none, list("logs", "nothing/"),
       "s3://logs/nothing/: no object at or under the location", &NoObjects()},
      {"cut more often than it may resume", none, read("cut-often.bin"),
       "s3://logs/cut-often.bin: reading stopped at byte 400000 after 3 resumes: reading the response body of GET "},
      {"replaced while it was read", none, read("changed.bin"),
       "s3://logs/changed.bin: the object changed while it was read, at byte 100000: PreconditionFailed: At least "
       "one of the pre-conditions you specified did not hold status code: 412",
       &ObjectChanged()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Set before the case's own setup, so that the expired case can replace it.
    env_.Set("AWS_SESSION_TOKEN", "TOKEN-NEVER-SHOWN");
    c.setup(env_);
    Client client = NewClient();
    Error err = c.act(client);
    ASSERT_TRUE(err) << "no error";
    EXPECT_THAT(err.message(), StartsWith(c.want));
    // A line break would split the message where errors are shown one to a line.
    EXPECT_EQ(err.message().find('\n'), std::string::npos) << err.message();
    // The secret key from SetUp and the token set above; neither may appear in a message.
    for (const char* secret : {"standin-secret", "TOKEN-NEVER-SHOWN"})
      EXPECT_THAT(err.message(), Not(HasSubstr(secret)));
    if (c.mark) {
      EXPECT_TRUE(err.Is(*c.mark));
    }
    (void)Records();  // every request that went out was signed right
  }
}

// Puts a key that does not exist among 40 real ones and expects its error in its turn, with the
// objects after it still delivered. That proves that requests made ahead of time do not change the
// order and that one failure does not end the sequence.
TEST_F(S3Standin, SequenceYieldsEveryObjectInOrderWithRequestsAhead) {
  Client client = NewClient();
  // With three keys a page this listing takes 14 requests, so List has to join the pages in order.
  auto objects = client.List("logs", "many/");
  ASSERT_TRUE(objects.ok()) << objects.error().message();
  ASSERT_EQ(objects->size(), 40u);
  // One object that vanished after the listing: its error comes in its
  // place and the sequence goes on.
  objects->insert(objects->begin() + 5, Object{"many/vanished"});
  ObjectSequence sequence(client, "logs", *objects, 4);
  std::vector<std::string> keys;
  std::vector<std::string> errors;
  for (;;) {
    auto reader = sequence.Next();
    // An error is not the end: the next call goes on with the following object. This check comes
    // before the one for nullptr, since a failed result holds no reader to look at.
    if (!reader.ok()) {
      errors.push_back(reader.error().message());
      continue;
    }
    if (*reader == nullptr) break;
    keys.push_back((*reader)->object().key);
    EXPECT_TRUE(ReadAll(**reader) == Pattern(3000)) << keys.back();
    EXPECT_TRUE((*reader)->error().ok());
  }
  ASSERT_EQ(keys.size(), 40u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("s3://logs/many/vanished: NoSuchKey: "));
  // Asking again after the end gives nullptr once more.
  EXPECT_FALSE(sequence.Next()->get());
}

// `aws s3 ls --recursive` lists the same keys as List, against the same
// stand-in.
TEST_F(S3Standin, ListsTheKeysTheAwsCliLists) {
  // The comparison needs the real tool, so the test is skipped, not failed, where it is not
  // installed.
  if (!std::filesystem::exists("/usr/bin/aws")) GTEST_SKIP() << "the AWS CLI (Debian's awscli) is not installed";
  // The command below removes the two key variables from the CLI's environment, so it takes its
  // credentials from this file.
  env_.WriteFile(".aws/credentials",
                 "[default]\naws_access_key_id = AKIDSTANDIN\naws_secret_access_key = standin-secret\n");
  Client client = NewClient();
  // The empty prefix covers the whole bucket, including the key with blanks and signs;
  // "pages/0000" ends inside a name and must still match all seven pages. The prefix is put
  // between single quotes in a shell command, so it must not contain one.
  for (const char* prefix : {"", "pages/0000"}) {
    SCOPED_TRACE(prefix);
    auto objects = client.List("logs", prefix);
    ASSERT_TRUE(objects.ok()) << objects.error().message();
    std::vector<std::string> ours;
    for (const Object& o : *objects) ours.push_back(o.key);

    // The CLI of Debian 12 predates AWS_ENDPOINT_URL_S3; --endpoint-url
    // names the same stand-in for it.
    std::string command = fmt::format(
        "env -u AWS_ACCESS_KEY_ID -u AWS_SECRET_ACCESS_KEY AWS_ENDPOINT_URL_S3={0} /usr/bin/aws s3 ls --recursive "
        "--endpoint-url {0} 's3://logs/{1}' 2>&1",
        standin_->url(), prefix);
    // The command joins stderr to stdout, so a failure of the CLI appears in the output shown with
    // the assertion.
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    // The loop above has read to the end of the output, so the command is not stopped by a closed
    // pipe. 0 means that it exited with success.
    ASSERT_EQ(pclose(p), 0) << output;
    // "2024-01-05 10:00:00         40 pages/00000": the key follows the
    // size, blanks and all.
    std::vector<std::string> theirs;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string date, time, size;
      fields >> date >> time >> size;
      std::string key;
      // Skips the blanks before the key and then takes the rest of the line, so "odd/a b+c%d é//x
      // ~*" comes back in one piece, where another >> would stop at its first blank.
      std::getline(fields >> std::ws, key);
      theirs.push_back(key);
    }
    // Compares the order as well as the keys.
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace
}  // namespace sorvik::s3
