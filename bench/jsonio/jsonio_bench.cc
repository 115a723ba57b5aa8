// Reader and writer speed against RapidJSON on a CloudTrail-like log line.
// Each case runs for both libraries; at the end the ratio of our CPU time to
// RapidJSON's is printed per case (below 1.0 means we are faster).
#include <algorithm>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/peer_ratio.h"
#include "core/jsonio/reader.h"
#include "core/jsonio/testecho.h"
#include "core/jsonio/writer.h"

namespace {

using sorvik::jsonio::JsonReader;
using sorvik::jsonio::JsonWriter;
using sorvik::jsonio::ValueType;

const std::string kLine =
    R"({"eventVersion":"1.08","userIdentity":{"type":"AssumedRole","principalId":"AROAXXXXXXXXXXXXXXXXX:session-name",)"
    R"("arn":"arn:aws:sts::123456789012:assumed-role/RoleName/session-name","accountId":"123456789012",)"
    R"("accessKeyId":"ASIAXXXXXXXXXXXXXXXX","sessionContext":{"sessionIssuer":{"type":"Role",)"
    R"("principalId":"AROAXXXXXXXXXXXXXXXXX","arn":"arn:aws:iam::123456789012:role/RoleName",)"
    R"("accountId":"123456789012","userName":"RoleName"},"attributes":{"creationDate":"2024-03-05T07:08:09Z",)"
    R"("mfaAuthenticated":"false"}}},"eventTime":"2024-03-05T07:08:09Z","eventSource":"s3.amazonaws.com",)"
    R"("eventName":"GetObject","awsRegion":"us-east-1","sourceIPAddress":"192.0.2.10",)"
    R"("userAgent":"[aws-sdk-go/1.44.0 (go1.20; linux; amd64)]","requestParameters":{"bucketName":"my-bucket",)"
    R"("Host":"my-bucket.s3.us-east-1.amazonaws.com","key":"path/to/object\/with \"quotes\" and \u00e9",)"
    R"("x-id":"GetObject"},"responseElements":null,"additionalEventData":{"SignatureVersion":"SigV4",)"
    R"("CipherSuite":"ECDHE-RSA-AES128-GCM-SHA256","bytesTransferredIn":0,"AuthenticationMethod":"AuthHeader",)"
    R"("x-amz-id-2":"abcdefghijklmnopqrstuvwxyz0123456789+/=","bytesTransferredOut":123456},)"
    R"("requestID":"ABCDEF0123456789","eventID":"01234567-89ab-cdef-0123-456789abcdef","readOnly":true,)"
    R"("resources":[{"type":"AWS::S3::Object","ARN":"arn:aws:s3:::my-bucket/path/to/object"},)"
    R"({"accountId":"123456789012","type":"AWS::S3::Bucket","ARN":"arn:aws:s3:::my-bucket"}],)"
    R"("eventType":"AwsApiCall","managementEvent":false,"recipientAccountId":"123456789012",)"
    R"("eventCategory":"Data","tlsDetails":{"tlsVersion":"TLSv1.2","cipherSuite":"ECDHE-RSA-AES128-GCM-SHA256",)"
    R"("clientProvidedHostHeader":"my-bucket.s3.us-east-1.amazonaws.com"},"latency":0.0123,"count":-42})";

// Reads every value with the typed calls and writes it back, numbers as
// doubles.
void Echo(JsonReader& r, JsonWriter& w) {
  sorvik::jsonio::testsupport::EchoValue(r, w, [](ValueType kind, JsonReader& in, JsonWriter& out) {
    if (kind != ValueType::kNumber) return false;
    out.WriteFloat64(in.ReadFloat64());
    return true;
  });
}

void Validate_Ours(benchmark::State& state) {
  JsonReader r;
  for (auto _ : state) {
    r.ResetBytes(kLine);
    r.Skip();
    if (r.failed()) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}
BENCHMARK(Validate_Ours);

void Validate_RapidJSON(benchmark::State& state) {
  rapidjson::Reader reader;
  rapidjson::BaseReaderHandler<> handler;
  for (auto _ : state) {
    rapidjson::StringStream in(kLine.c_str());
    if (!reader.Parse(in, handler)) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}
BENCHMARK(Validate_RapidJSON);

void RoundTrip_Ours(benchmark::State& state) {
  JsonReader r;
  JsonWriter w;
  for (auto _ : state) {
    r.ResetBytes(kLine);
    w.Reset();
    Echo(r, w);
    benchmark::DoNotOptimize(w.buffer().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}
BENCHMARK(RoundTrip_Ours);

void RoundTrip_RapidJSON(benchmark::State& state) {
  rapidjson::StringBuffer out;
  for (auto _ : state) {
    // A fresh document each time, as a parser of lines would use it (a
    // reused document's pool keeps growing).
    rapidjson::Document doc;
    doc.Parse(kLine.c_str(), kLine.size());
    out.Clear();
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    benchmark::DoNotOptimize(out.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}
BENCHMARK(RoundTrip_RapidJSON);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithPeerRatios(argc, argv, "RapidJSON"); }
