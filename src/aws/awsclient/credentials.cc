/*
 * Finds AWS credentials for a client and keeps them fresh. SelectDefaultProvider walks an ordered
 * chain, from environment variables through the shared profile and the container endpoint to EC2
 * instance metadata, and returns the first source that is configured; a misconfigured source ends
 * the walk with an error. A CredentialProvider pairs a name and a kind with a retrieve function,
 * so reading token files, calling endpoints and running helpers wait until CredentialCache::Get
 * calls it. The cache holds one mutex over selection, retrieval and its stored credentials. Role
 * sources nest: an assumed role owns a second cache for the credentials that sign its STS call.
 */
#include "aws/awsclient/credentials.h"

#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <absl/strings/escaping.h>
#include <fmt/format.h>

#include "aws/awsclient/config_internal.h"
#include "aws/awsclient/credentials_internal.h"
#include "aws/awsclient/documents.h"
#include "aws/awsclient/endpoints_internal.h"
#include "aws/awsclient/request.h"
#include "aws/awsclient/stsquery.h"
#include "core/descriptors/descriptors.h"
#include "core/strings/strings.h"
#include "core/text/text.h"
#include "net/urls/urls.h"

namespace sorvik::awsclient {
namespace {

using Clock = std::chrono::system_clock;
using JsonObject = std::map<std::string, JsonField>;

// A source of the chain as the configuration describes it: not configured
// (no provider), configured (a provider), or misconfigured (an error).
using MaybeProvider = ErrorOr<std::optional<CredentialProvider>>;

// A success that holds no provider. Callers test in two steps: `!x.ok()` means misconfigured and
// stops the chain, `!*x` means not configured and lets the next source have its turn.
MaybeProvider NotConfigured() { return std::optional<CredentialProvider>(); }

// Reads the whole file unchanged. An empty file gives an empty string, not an error; `what` serves
// just to name the file's role in the error text.
ErrorOr<std::string> ReadTextFile(const std::string& path, std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("cannot read {} {}", what, path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TrimText(std::string_view s) { return std::string(strings::StripAsciiWhitespace(s)); }

// Joins the pairs in the order given, encoding keys and values separately so that a '&' or '='
// inside a value cannot split it. For example, account_id 1 and role_name dev become
// "account_id=1&role_name=dev"; no pairs give an empty string.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += urls::PercentEncode(k) + "=" + urls::PercentEncode(v);
  }
  return out;
}

std::string FormatTimestamp(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&tt, &utc);
  // struct tm counts years from 1900 and months from zero, hence the two additions: tm_year 130
  // and tm_mon 2 print as "2030-03".
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// Used when no session name is configured. It is computed while the provider is built and captured
// with the role, so later refreshes by the same provider reuse the same name.
std::string DefaultSessionName() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  return fmt::format("sorvik-session-{}", ms);
}

// One call to an AWS endpoint through the ordinary request machinery
// (signing when credentials are given, retries, error rendering).
struct Call {
  std::string service;
  std::string operation;
  std::string method = "GET";
  awshttp::Url endpoint;
  std::string region;
  // Perform joins this to endpoint.BasePath(), so a path belongs either here or in the endpoint,
  // not in both.
  std::string path;  // appended to the endpoint's path
  std::string query;
  std::vector<awshttp::Header> headers;
  std::string body;
  // Null leaves the call unsigned, as for the container, metadata and SSO calls, which prove
  // themselves by a token header or by where they run.
  std::shared_ptr<CredentialCache> credentials;
  // Leaves every HTTP status to the caller.
  bool accept_any_status = false;
  int max_attempts = 3;
  std::chrono::milliseconds base_delay{1000};
  awshttp::TransportOptions transport_options;
  LogLevel log_level = LogLevel::kOff;
  LogSink log_sink;
};

// What the request machinery needs of a call.
std::shared_ptr<ClientInfo> CallClient(const Call& call) {
  auto info = std::make_shared<ClientInfo>();
  info->service_name = call.service;
  info->signing_name = call.service;
  info->region = call.region;
  info->endpoint = call.endpoint;
  info->retry.max_attempts = call.max_attempts;
  info->retry.base_delay = call.base_delay;
  info->transport_options = call.transport_options;
  // A new pool for each client, so connections are not shared between separate calls to
  // CallClient.
  info->transport = std::make_shared<awshttp::TransportPool>();
  info->credentials = call.credentials;
  info->log_level = call.log_level;
  info->log_sink = call.log_sink;
  return info;
}

// Sends one call and returns its response. Without accept_any_status, a status outside 200 to 299
// becomes an API error built from the JSON body, so callers that get a response may go straight to
// parsing it.
ErrorOr<awshttp::HttpResponse> Perform(const Call& call) {
  Request req(CallClient(call), DefaultHandlers(), call.operation, call.method, call.endpoint.BasePath() + call.path);
  // Capturing the call by reference works because the request is local and is sent before this
  // function returns, while the caller's Call is still alive.
  req.handlers.build.PushBack("core.Build", [&call](Request& r) {
    r.http_request.query = call.query;
    for (const auto& [k, v] : call.headers) r.http_request.SetHeader(k, v);
    r.http_request.body = call.body;
  });
  bool any_status = call.accept_any_status;
  req.handlers.unmarshal.PushBack("core.UnmarshalError", [any_status](Request& r) {
    if (any_status || (r.http_response.status_code >= 200 && r.http_response.status_code < 300)) return;
    r.FailWithApiError(ApiErrorFromJson(r.http_response));
  });
  if (Error err = req.Send()) return err;
  return std::move(req.http_response);
}

// ---- STS ----

ErrorOr<Credentials> ParseStsCredentials(const std::string& xml, std::string_view source) {
  std::string_view doc = xml;
  size_t block = doc.find("<Credentials>");
  if (block == std::string_view::npos) return Errorf("{}: the STS answer holds no credentials", source);
  // Searching starts at the block, so an element of the same name earlier in the answer cannot be
  // taken for a credential.
  doc = doc.substr(block);
  Credentials c;
  c.access_key_id = XmlElement(doc, "AccessKeyId").value_or("");
  c.secret_access_key = XmlElement(doc, "SecretAccessKey").value_or("");
  c.session_token = XmlElement(doc, "SessionToken").value_or("");
  c.source = std::string(source);
  if (c.access_key_id.empty() || c.secret_access_key.empty() || c.session_token.empty())
    return Errorf("{}: the STS answer lacks a credential element", source);
  if (auto exp = XmlElement(doc, "Expiration")) {
    auto t = ParseTimestamp(*exp);
    if (!t.ok()) return Error::Wrap(t.error(), source);
    c.expires = *t;
  }
  return c;
}

struct RoleSettings {
  std::string role_arn;
  std::string session_name;
  std::string external_id;
  std::string duration_seconds;
};

// The client of the chain's STS calls, which go through the one STS path
// (stsquery.h): the chain's region, FIPS switch, configured endpoints,
// transport and logging. Unsigned unless `credentials` are given. Fails
// when there is no endpoint, with the error wrapped in `action`.
ErrorOr<std::shared_ptr<ClientInfo>> ChainStsClient(const ChainSettings& s, std::string_view action,
                                                    std::shared_ptr<CredentialCache> credentials = nullptr) {
  // A local copy whose address goes into `sources`, which therefore must not be used after this
  // function returns.
  const Section profile = s.files.Profile(s.profile);
  const ServiceInfo& sts = StsService();
  EndpointSources sources{std::nullopt, sts.env_suffix, sts.services_key, &profile, &s.files};
  auto endpoint = ResolveServiceEndpoint(sts, s.region.value_or(""), s.fips, sources);
  if (!endpoint.ok()) return Error::Wrap(endpoint.error(), action);
  // Call serves here as a carrier for CallClient; operation, path and body stay unset because
  // SendStsAction takes the action and its parameters itself.
  Call call;
  call.service = sts.signing_name;
  call.endpoint = std::move(endpoint->url);
  // The region to sign for comes from the resolved endpoint, since it need not equal the chain's
  // own region.
  call.region = std::move(endpoint->signing_region);
  call.credentials = std::move(credentials);
  call.transport_options = s.transport_options;
  call.log_level = s.log_level;
  call.log_sink = s.log_sink;
  return CallClient(call);
}

// Signs an AssumeRole call with the credentials of `source`. The settings and the role are copied
// into the lambda, because the provider outlives the selection that built it.
CredentialProvider AssumeRoleProvider(const ChainSettings& s, RoleSettings role, CredentialProvider source) {
  // Made once, outside the lambda, so that the source's credentials survive between refreshes of
  // the role and are renewed by their own expiry. Made inside, it would run the source again for
  // each refresh, perhaps starting a helper process each time.
  auto source_cache = CredentialCache::FromProvider(std::move(source));
  return {"AssumeRole", "assume-role", [s, role, source_cache]() -> ErrorOr<Credentials> {
            StsParams params = {{"RoleArn", role.role_arn}, {"RoleSessionName", role.session_name}};
            // An empty setting is left out of the request instead of being sent as an empty value.
            if (!role.external_id.empty()) params.emplace_back("ExternalId", role.external_id);
            if (!role.duration_seconds.empty()) params.emplace_back("DurationSeconds", role.duration_seconds);
            auto client = ChainStsClient(s, "AssumeRole", source_cache);
            if (!client.ok()) return client.error();
            auto body = SendStsAction(*client, DefaultHandlers(), "AssumeRole", params);
            if (!body.ok()) return Error::Wrap(body.error(), fmt::format("assuming role {}", role.role_arn));
            return ParseStsCredentials(*body, "AssumeRoleProvider");
          }};
}

// Exchanges a token file for role credentials. The STS client gets no credentials, so the call
// goes out unsigned and the token alone proves the identity.
CredentialProvider WebIdentityProvider(const ChainSettings& s, RoleSettings role, std::string token_file) {
  return {"WebIdentity", "assume-role-with-web-identity", [s, role, token_file]() -> ErrorOr<Credentials> {
            // Read at each retrieval, not at selection, because the token is typically rotated on
            // disk while the program runs. TrimText below drops a trailing newline, which is not
            // part of the token.
            auto token = ReadTextFile(token_file, "web identity token file");
            if (!token.ok()) return token.error();
            auto client = ChainStsClient(s, "AssumeRoleWithWebIdentity");
            if (!client.ok()) return client.error();
            auto body = SendStsAction(*client, DefaultHandlers(), "AssumeRoleWithWebIdentity",
                                      {{"RoleArn", role.role_arn},
                                       {"RoleSessionName", role.session_name},
                                       {"WebIdentityToken", TrimText(*token)}});
            if (!body.ok())
              return Error::Wrap(body.error(), fmt::format("assuming role {} with web identity", role.role_arn));
            return ParseStsCredentials(*body, "WebIdentityProvider");
          }};
}

// ---- credential documents shared by the container and IMDS sources ----

ErrorOr<Credentials> CredentialsFromJson(std::string_view body, std::string_view source, const char* token_key) {
  auto doc = ParseJsonObject(body);
  if (!doc.ok()) return Error::Wrap(doc.error(), fmt::format("{}: invalid credentials document", source));
  Credentials c;
  c.access_key_id = JsonString(*doc, "AccessKeyId").value_or("");
  c.secret_access_key = JsonString(*doc, "SecretAccessKey").value_or("");
  c.session_token = JsonString(*doc, token_key).value_or("");
  c.source = std::string(source);
  if (c.access_key_id.empty() || c.secret_access_key.empty())
    return Errorf("{}: credentials document lacks AccessKeyId or SecretAccessKey", source);
  if (auto exp = JsonString(*doc, "Expiration")) {
    auto t = ParseTimestamp(*exp);
    if (!t.ok()) return Error::Wrap(t.error(), source);
    c.expires = *t;
  }
  return c;
}

// ---- container ----

bool AllowedContainerHost(const awshttp::Url& url) {
  if (url.scheme == "https") return true;
  std::string_view host = urls::Hostname(url.host);
  return awshttp::IsLoopbackHost(url.host) || host == "169.254.170.2" || host == "169.254.170.23" ||
         host == "fd00:ec2::23";
}

// Configured when either URI variable is set; the relative one wins if both are. The URI is read
// and checked now, so a bad one stops the chain at selection, while the authorization token is
// read again at each retrieval and may change in between.
MaybeProvider ContainerProvider(const ChainSettings& s) {
  std::string url_text;
  if (auto rel = strings::GetNonEmptyEnv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    // Supplies a missing leading slash: "creds" and "/creds" both give the path "/creds". Without
    // it the text would run into the host.
    url_text = "http://169.254.170.2" + (rel->starts_with("/") ? *rel : "/" + *rel);
  } else if (auto full = strings::GetNonEmptyEnv("AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
    url_text = *full;
  } else {
    return NotConfigured();
  }
  // The path may carry a query; split it off before parsing the endpoint.
  std::string query;
  // "/creds?id=7" is split into the path "/creds" and the query "id=7", which travel separately in
  // Call.
  if (size_t q = url_text.find('?'); q != std::string::npos) {
    query = url_text.substr(q + 1);
    url_text.resize(q);
  }
  auto url = awshttp::ParseUrl(url_text);
  if (!url.ok()) return Error::Wrap(url.error(), "container credentials");
  if (!AllowedContainerHost(*url))
    return Errorf(
        "container credentials: {} is not allowed: plain http is only for loopback and the ECS/EKS agent addresses",
        url->host);
  return MaybeProvider(
      CredentialProvider{"ContainerCredentials", "container-role", [s, url = *url, query]() -> ErrorOr<Credentials> {
                           Call call;
                           call.service = "container-credentials";
                           call.operation = "GetCredentials";
                           // Takes just the scheme and host from the URL. Its path goes into
                           // call.path, and keeping it in the endpoint too would make Perform send
                           // it twice.
                           call.endpoint = {url.scheme, url.host, "/"};
                           call.path = url.path;
                           call.query = query;
                           std::optional<std::string> token;
                           // The token file takes precedence over the token variable, and a file
                           // that cannot be read is an error, not a reason to fall back to the
                           // variable.
                           if (auto file = strings::GetNonEmptyEnv("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
                             auto t = ReadTextFile(*file, "container authorization token file");
                             if (!t.ok()) return t.error();
                             token = TrimText(*t);
                           } else {
                             token = strings::GetNonEmptyEnv("AWS_CONTAINER_AUTHORIZATION_TOKEN");
                           }
                           if (token) {
                             // A line break would end the header early and turn the rest into
                             // another header. A file token has lost its surrounding whitespace by
                             // now; a token from the variable is used untrimmed, so even a
                             // trailing newline there is refused.
                             if (token->find_first_of("\r\n") != std::string::npos)
                               return Error::New("container credentials: the authorization token holds a line break");
                             call.headers.emplace_back("Authorization", *token);
                           }
                           call.transport_options = s.transport_options;
                           // Short limits matter because CredentialCache::Get waits for this call
                           // with its mutex held, and other users of the cache wait with it.
                           call.transport_options.connect_timeout = std::chrono::milliseconds(2000);
                           call.transport_options.total_timeout = std::chrono::milliseconds(5000);
                           call.log_level = s.log_level;
                           call.log_sink = s.log_sink;
                           auto resp = Perform(call);
                           if (!resp.ok()) return Error::Wrap(resp.error(), "container credentials");
                           return CredentialsFromJson(resp->body, "ContainerCredentials", "Token");
                         }});
}

// ---- EC2 instance metadata ----

bool ImdsDisabled() {
  return ParseAwsConfigBool(strings::GetNonEmptyEnv("AWS_EC2_METADATA_DISABLED").value_or("")).value_or(false);
}

// Builds the instance metadata source without contacting it. Retrieval takes three requests in
// order: a session token, the name of the instance's role, then that role's credentials. An
// explicit endpoint, from the environment before the profile, makes the endpoint mode irrelevant.
CredentialProvider ImdsProvider(const ChainSettings& s) {
  const Section profile = s.files.Profile(s.profile);
  std::string endpoint = strings::GetNonEmptyEnv("AWS_EC2_METADATA_SERVICE_ENDPOINT")
                             .value_or(Lookup(profile, "ec2_metadata_service_endpoint").value_or(""));
  if (endpoint.empty()) {
    std::string mode = strings::GetNonEmptyEnv("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE")
                           .value_or(Lookup(profile, "ec2_metadata_service_endpoint_mode").value_or("IPv4"));
    // Two spellings select IPv6; other values give the IPv4 address.
    endpoint = (mode == "IPv6" || mode == "ipv6") ? "http://[fd00:ec2::254]" : "http://169.254.169.254";
  }
  bool v1_disabled = ParseAwsConfigBool(strings::GetNonEmptyEnv("AWS_EC2_METADATA_V1_DISABLED")
                                            .value_or(Lookup(profile, "ec2_metadata_v1_disabled").value_or("")))
                         .value_or(false);
  return {"EC2InstanceMetadata", "iam-role", [s, endpoint, v1_disabled]() -> ErrorOr<Credentials> {
            // Parsed at retrieval, so a malformed endpoint surfaces when credentials are first
            // needed and not while the chain is being selected.
            auto url = awshttp::ParseUrl(endpoint);
            if (!url.ok()) return Error::Wrap(url.error(), "EC2 instance metadata");
            // The settings common to the three requests. It refers to `url` and `s` by reference,
            // so it must stay inside this retrieval.
            auto base = [&](std::string op, std::string method, std::string path) {
              Call call;
              call.service = "ec2-metadata";
              call.operation = std::move(op);
              call.method = std::move(method);
              call.endpoint = *url;
              call.path = std::move(path);
              // The service answers within a second when it exists at all.
              call.max_attempts = 1;
              call.transport_options = s.transport_options;
              call.transport_options.connect_timeout = std::chrono::milliseconds(1000);
              call.transport_options.total_timeout = std::chrono::milliseconds(2000);
              call.log_level = s.log_level;
              call.log_sink = s.log_sink;
              return call;
            };
            Call token_call = base("GetToken", "PUT", "/latest/api/token");
            // Asks for a token that lasts 21600 seconds, which is six hours. It is used for the
            // two requests below and then dropped; the next retrieval asks for a new one.
            token_call.headers = {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}};
            // The status decides between IMDSv2, IMDSv1 and failure below. Without this flag
            // Perform would turn a 404 into an error and the IMDSv1 path could not be reached.
            token_call.accept_any_status = true;
            auto token = Perform(token_call);
            if (!token.ok()) return Error::Wrap(token.error(), "EC2 instance metadata");
            // Stays empty when the service has no IMDSv2; with_token then adds no header, which
            // makes the later requests plain IMDSv1 ones.
            std::optional<std::string> session_token;
            int status = token->status_code;
            if (status == 200) {
              session_token = TrimText(token->body);
            } else if (status == 403 || status == 404 || status == 405) {
              // A service without IMDSv2 answers the token request so.
              if (v1_disabled)
                return Errorf("EC2 instance metadata: no IMDSv2 token (status {}) and IMDSv1 is disabled", status);
            } else {
              // Other statuses, such as 400 or 500, do not show that IMDSv2 is absent, so they end
              // the retrieval even where IMDSv1 is allowed.
              return Errorf("EC2 instance metadata: token request answered status {}", status);
            }
            auto with_token = [&](Call c) {
              if (session_token) c.headers.emplace_back("X-aws-ec2-metadata-token", *session_token);
              return c;
            };
            auto roles = Perform(with_token(base("GetRole", "GET", "/latest/meta-data/iam/security-credentials/")));
            if (!roles.ok()) return Error::Wrap(roles.error(), "EC2 instance metadata");
            // Takes the first line of the role list: "app\nother" gives "app". Without a newline
            // find returns npos, and substr then keeps the whole body.
            std::string role = TrimText(roles->body.substr(0, roles->body.find('\n')));
            if (role.empty()) return Error::New("EC2 instance metadata: the instance has no IAM role");
            auto creds = Perform(with_token(base(
                "GetCredentials", "GET", "/latest/meta-data/iam/security-credentials/" + urls::PercentEncode(role))));
            if (!creds.ok()) return Error::Wrap(creds.error(), "EC2 instance metadata");
            // The service can answer with a success status and still report a failure in "Code".
            // Checking it first names the real cause instead of a missing key. A body that does
            // not parse is passed over here, since CredentialsFromJson parses it again and reports
            // the error.
            auto doc = ParseJsonObject(creds->body);
            if (doc.ok()) {
              auto code = JsonString(*doc, "Code");
              if (code && *code != "Success")
                return Errorf("EC2 instance metadata: credentials unavailable (code {})", *code);
            }
            return CredentialsFromJson(creds->body, "EC2InstanceMetadata", "Token");
          }};
}

// ---- IAM Identity Center ----

std::string Sha1Hex(std::string_view data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return absl::BytesToHexString(absl::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Builds the source for a profile that logs in with `aws sso login`. Missing settings are reported
// now, at selection; the cached login is looked at when credentials are retrieved. The provider
// does not log in or renew the login itself, so its errors tell the operator which command to run.
ErrorOr<CredentialProvider> SsoProvider(const ChainSettings& s, const std::string& profile_name, const Section& p) {
  std::string cache_key, sso_region;
  if (auto session = Lookup(p, "sso_session")) {
    auto it = s.files.sso_sessions.find(*session);
    if (it == s.files.sso_sessions.end())
      return Errorf("profile {} names sso-session {}, which the config file does not define", text::Quote(profile_name),
                    text::Quote(*session));
    // The start URL is required to be present, although the session's name, not the URL, is the
    // cache key in this form.
    if (!Lookup(it->second, "sso_start_url") || !Lookup(it->second, "sso_region"))
      return Errorf("sso-session {} lacks sso_start_url or sso_region", text::Quote(*session));
    cache_key = *session;
    sso_region = *Lookup(it->second, "sso_region");
  } else {
    if (!Lookup(p, "sso_start_url") || !Lookup(p, "sso_region"))
      return Errorf("profile {} lacks sso_start_url or sso_region", text::Quote(profile_name));
    // A profile without sso_session uses its start URL as the cache key. The choice of key has to
    // match that of `aws sso login`, or the cached login would not be found.
    cache_key = *Lookup(p, "sso_start_url");
    sso_region = *Lookup(p, "sso_region");
  }
  auto account = Lookup(p, "sso_account_id");
  auto role = Lookup(p, "sso_role_name");
  if (!account || !role) return Errorf("profile {} lacks sso_account_id or sso_role_name", text::Quote(profile_name));
  std::string cache_file = ExpandHome("~/.aws/sso/cache/" + SsoCacheFileName(cache_key));
  std::string login_hint = fmt::format("run \"aws sso login --profile {}\"", profile_name);
  // The lambda owns copies of the settings and of the profile, because the endpoint sources below
  // hold pointers to both during retrieval.
  return CredentialProvider{
      "SSOProvider", "sso",
      [s, sso_region, account = *account, role = *role, cache_file, login_hint,
       profile = s.files.Profile(s.profile)]() -> ErrorOr<Credentials> {
        // Reading the cache at each retrieval lets a new login take effect without restarting the
        // program.
        auto text = ReadTextFile(cache_file, "SSO token cache file");
        if (!text.ok()) return Errorf("SSO: no cached login ({}): {}", text.error().message(), login_hint);
        auto doc = ParseJsonObject(*text);
        if (!doc.ok()) return Error::Wrap(doc.error(), fmt::format("SSO token cache file {}", cache_file));
        auto token = JsonString(*doc, "accessToken");
        auto expires = JsonString(*doc, "expiresAt");
        if (!token || !expires) return Errorf("SSO token cache file {} lacks accessToken or expiresAt", cache_file);
        auto exp = ParseTimestamp(*expires);
        if (!exp.ok()) return Error::Wrap(exp.error(), fmt::format("SSO token cache file {}", cache_file));
        // A login that expires at this very moment already counts as expired. Checking here gives
        // the login hint instead of a rejection from the service.
        if (*exp <= Clock::now()) return Errorf("SSO: the cached login has expired: {}", login_hint);

        Call call;
        call.service = "sso";
        call.operation = "GetRoleCredentials";
        EndpointSources sources{std::nullopt, "SSO", "sso", &profile, &s.files};
        auto endpoint = ResolveEndpoint("portal.sso", sso_region, false, sources);
        if (!endpoint.ok()) return Error::Wrap(endpoint.error(), "SSO");
        call.endpoint = *endpoint;
        // The region of the Identity Center setup, which may differ from the region the client
        // works in.
        call.region = sso_region;
        call.path = "/federation/credentials";
        call.query = FormEncode({{"account_id", account}, {"role_name", role}});
        call.headers = {{"x-amz-sso_bearer_token", *token}};
        call.transport_options = s.transport_options;
        call.log_level = s.log_level;
        call.log_sink = s.log_sink;
        auto resp = Perform(call);
        if (!resp.ok()) return Error::Wrap(resp.error(), "SSO GetRoleCredentials");
        auto body = ParseJsonObject(resp->body);
        if (!body.ok()) return Error::Wrap(body.error(), "SSO GetRoleCredentials");
        auto rc = body->find("roleCredentials");
        if (rc == body->end() || rc->second.kind != JsonKind::kObject)
          return Error::New("SSO GetRoleCredentials: the answer holds no roleCredentials");
        // The credentials are a nested object whose JSON text is kept in the field, so it takes a
        // second parse to reach them. Their names start in lower case and the expiration is a
        // number, which is why CredentialsFromJson is not used.
        auto inner = ParseJsonObject(rc->second.text);
        if (!inner.ok()) return Error::Wrap(inner.error(), "SSO GetRoleCredentials");
        Credentials c;
        c.access_key_id = JsonString(*inner, "accessKeyId").value_or("");
        c.secret_access_key = JsonString(*inner, "secretAccessKey").value_or("");
        c.session_token = JsonString(*inner, "sessionToken").value_or("");
        c.source = "SSOProvider";
        if (c.access_key_id.empty() || c.secret_access_key.empty())
          return Error::New("SSO GetRoleCredentials: the answer lacks accessKeyId or secretAccessKey");
        if (auto it = inner->find("expiration"); it != inner->end() && it->second.kind == JsonKind::kNumber) {
          // This expiration counts milliseconds since the epoch, not seconds: 1700000000000 stands
          // for 1700000000 seconds. A missing or non-numeric value leaves `expires` unset.
          long long ms = std::atoll(it->second.text.c_str());
          c.expires = Clock::time_point(std::chrono::milliseconds(ms));
        }
        return c;
      }};
}

// ---- credential_process ----

// Runs the command without a shell (as the AWS CLI does) and returns what it
// wrote to standard output. Standard input and error stay the program's, so a
// helper can talk to the operator's terminal.
ErrorOr<std::string> RunCommand(const std::vector<std::string>& words) {
  // The pointers borrow from `words`, which must stay unchanged until the spawn is done. The list
  // ends in a null pointer as the exec family requires, and `words` must hold at least one entry,
  // because words[0] is the program.
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return Errorf("cannot make a pipe: {}", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the pipe's write end. The duplication has to come first,
  // since the two closes then remove the original descriptors.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  // Writes out buffered output first, so that it appears ahead of what the helper prints on the
  // shared terminal.
  std::fflush(nullptr);
  pid_t pid = -1;
  // posix_spawnp looks the program up in PATH and returns the error number itself, so the message
  // below uses rc and not errno.
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return Errorf("cannot run {}: {}", text::Quote(words[0]), std::strerror(rc));
  }
  // By now this process has closed its write end; while that was open, the loop below would not
  // see the end of the output. Reading comes before waiting, because a helper that fills the pipe
  // blocks until someone reads, and both sides would then wait for each other.
  std::string output;
  char buf[4096];
  while (size_t n = descriptors::ReadSome(fds[0], buf).bytes) output.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  // A signal can interrupt the wait; trying again makes sure the child is reaped and `status` is
  // filled in.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::New("cannot wait for the command");
  }
  // Tested before the exit status, which has meaning only for a child that exited by itself.
  if (WIFSIGNALED(status)) return Errorf("the command was killed by signal {}", WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return Errorf("the command exited with status {}", WEXITSTATUS(status));
  return output;
}

// The command is split and run at each retrieval, so a quoting mistake shows up there and not
// while the chain is being selected.
CredentialProvider ProcessProvider(const std::string& profile_name, std::string command) {
  return {fmt::format("credential_process of profile {}", text::Quote(profile_name)), "process",
          [command]() -> ErrorOr<Credentials> {
            auto words = SplitCommandLine(command);
            if (!words.ok()) return Error::Wrap(words.error(), "credential_process");
            // A command of nothing but blanks splits into no words, and RunCommand needs words[0].
            if (words->empty()) return Error::New("credential_process: the command is empty");
            auto output = RunCommand(*words);
            if (!output.ok()) return Error::Wrap(output.error(), "credential_process");
            return ParseProcessOutput(*output);
          }};
}

// ---- the environment ----

CredentialProvider StaticProvider(Credentials c, std::string kind) {
  return {c.source, std::move(kind), [c]() -> ErrorOr<Credentials> { return c; }};
}

// Configured when AWS_ACCESS_KEY_ID is set; a secret without a key id is
// ignored, as the AWS CLI ignores it.
MaybeProvider EnvProvider() {
  auto id = strings::GetNonEmptyEnv("AWS_ACCESS_KEY_ID");
  if (!id) return NotConfigured();
  auto secret = strings::GetNonEmptyEnv("AWS_SECRET_ACCESS_KEY");
  if (!secret)
    return Error::New(
        "partial credentials in the environment: AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not");
  Credentials c{*id, *secret, "", std::nullopt, "environment variables"};
  // The older name of the session token comes first, as in the AWS CLI.
  c.session_token =
      strings::GetNonEmptyEnv("AWS_SECURITY_TOKEN").value_or(strings::GetNonEmptyEnv("AWS_SESSION_TOKEN").value_or(""));
  // Optional. Unreadable text is an error, because ignoring it would make temporary keys look
  // permanent to the cache.
  if (auto expiration = strings::GetNonEmptyEnv("AWS_CREDENTIAL_EXPIRATION")) {
    auto t = ParseTimestamp(*expiration);
    if (!t.ok()) return Error::Wrap(t.error(), "environment variables: AWS_CREDENTIAL_EXPIRATION");
    c.expires = *t;
  }
  return MaybeProvider(StaticProvider(std::move(c), "env"));
}

// ---- the profile ----

// Static keys of one profile in one of the shared files. Each file stands on
// its own: a key id in one file and its secret in the other is an error, not
// a pair. A file whose section has no aws_access_key_id is not configured.
MaybeProvider FileKeysProvider(const Section* section, const std::string& profile_name, const std::string& file_path,
                               std::string kind) {
  // Tests for the key itself, not its value: a section without aws_access_key_id is passed over,
  // while one that sets it to nothing goes on to the partial-credentials error below.
  if (section == nullptr || !section->contains("aws_access_key_id")) return NotConfigured();
  std::string where = fmt::format("profile {} of {}", text::Quote(profile_name), file_path);
  auto id = Lookup(*section, "aws_access_key_id");
  auto secret = Lookup(*section, "aws_secret_access_key");
  if (!id) return Errorf("partial credentials in {}: aws_access_key_id is empty", where);
  if (!secret) return Errorf("partial credentials in {}: aws_secret_access_key is missing or empty", where);
  // The older name of the token wins when both are set, the same order that EnvProvider uses.
  auto token = Lookup(*section, "aws_security_token");
  if (!token) token = Lookup(*section, "aws_session_token");
  return MaybeProvider(StaticProvider({*id, *secret, token.value_or(""), std::nullopt, where}, std::move(kind)));
}

// Returns a pointer into the map, valid while the map is unchanged, or null when there is no such
// section.
const Section* FindSection(const std::map<std::string, Section>& sections, const std::string& name) {
  auto it = sections.find(name);
  return it == sections.end() ? nullptr : &it->second;
}

// One key of the pair is enough, even with an empty value, so a source profile with incomplete
// keys is sent to ProfileOwnCredentials and fails there instead of having its role assumed.
bool HasStaticKeys(const Section& p) { return p.contains("aws_access_key_id") || p.contains("aws_secret_access_key"); }

// A role that the assume-role source handles: role_arn without a web
// identity token file (that combination is web identity's).
bool HasAssumeRoleSettings(const Section& p) {
  return Lookup(p, "role_arn").has_value() && !Lookup(p, "web_identity_token_file").has_value();
}

// The caller must have checked that role_arn is set, as HasAssumeRoleSettings does, since it is
// dereferenced without a test.
RoleSettings RoleOf(const Section& p) {
  RoleSettings r;
  r.role_arn = *Lookup(p, "role_arn");
  r.session_name = Lookup(p, "role_session_name").value_or(DefaultSessionName());
  r.external_id = Lookup(p, "external_id").value_or("");
  r.duration_seconds = Lookup(p, "duration_seconds").value_or("");
  return r;
}

// Web identity from the profile, each setting overridden by its environment
// variable when `use_environment` (the selected profile; a source profile
// reads only its own settings).
MaybeProvider WebIdentityOf(const ChainSettings& s, const Section& p, bool use_environment) {
  // Each setting is looked up on its own, so sources may mix: the token file can come from
  // AWS_WEB_IDENTITY_TOKEN_FILE and the role from the profile's role_arn.
  auto setting = [&](const char* env, const char* key) {
    std::optional<std::string> v = use_environment ? strings::GetNonEmptyEnv(env) : std::nullopt;
    return v ? v : Lookup(p, key);
  };
  auto token_file = setting("AWS_WEB_IDENTITY_TOKEN_FILE", "web_identity_token_file");
  if (!token_file) return NotConfigured();
  auto role_arn = setting("AWS_ROLE_ARN", "role_arn");
  if (!role_arn)
    return Error::New(
        "web identity: a token file is configured but no role: set AWS_ROLE_ARN or the profile's role_arn");
  RoleSettings role;
  role.role_arn = *role_arn;
  role.session_name = setting("AWS_ROLE_SESSION_NAME", "role_session_name").value_or(DefaultSessionName());
  return MaybeProvider(WebIdentityProvider(s, role, ExpandHome(*token_file)));
}

// The sources of one profile after its role: web identity, IAM Identity
// Center, the credentials file's keys, credential_process, the config
// file's keys: the first one configured, well or badly.
MaybeProvider ProfileOwnCredentials(const ChainSettings& s, const std::string& name, bool use_environment) {
  const Section p = s.files.Profile(name);
  auto web = WebIdentityOf(s, p, use_environment);
  // Returns on an error as well as on a provider, so a half-configured source is reported and not
  // hidden by a later one. The credentials-file check below does the same.
  if (!web.ok() || *web) return web;
  // One of these three settings marks the profile as an SSO profile, and SsoProvider then reports
  // whatever else is missing. A profile with just sso_region or sso_role_name is not taken for
  // one.
  if (Lookup(p, "sso_session") || Lookup(p, "sso_start_url") || Lookup(p, "sso_account_id")) {
    auto sso = SsoProvider(s, name, p);
    if (!sso.ok()) return sso.error();
    return MaybeProvider(std::move(*sso));
  }
  // Looks in the file's own section rather than in `p`, which keeps a key id from one file from
  // being paired with a secret from the other.
  auto keys = FileKeysProvider(FindSection(s.files.credential_profiles, name), name, s.files.credentials_path,
                               "shared-credentials-file");
  if (!keys.ok() || *keys) return keys;
  if (auto command = Lookup(p, "credential_process")) return MaybeProvider(ProcessProvider(name, *command));
  return FileKeysProvider(FindSection(s.files.config_profiles, name), name, s.files.config_path, "config-file");
}

// The profile's role (HasAssumeRoleSettings holds), assumed with the
// credentials of its source. A source profile that has keys of its own, or
// no role, gives its own credentials even when it also names a role: the
// keys are what the role's trust policy expects. Only a source profile with
// a role and no keys is assumed in turn.
ErrorOr<CredentialProvider> AssumeRoleOf(const ChainSettings& s, const std::string& name,
                                         std::set<std::string>& visited) {
  using Result = ErrorOr<CredentialProvider>;
  const Section p = s.files.Profile(name);
  const std::string qname = text::Quote(name);
  if (Lookup(p, "mfa_serial"))
    return Errorf("profile {} needs an MFA token code (mfa_serial), which this program cannot ask for", qname);
  RoleSettings role = RoleOf(p);
  auto source_profile = Lookup(p, "source_profile");
  auto credential_source = Lookup(p, "credential_source");
  if (source_profile && credential_source)
    return Errorf("profile {} sets both source_profile and credential_source", qname);
  if (credential_source) {
    // A fixed source named by the profile. It is asked for directly, without trying the rest of
    // the chain, and "not configured" becomes an error here because the profile insists on this
    // source.
    MaybeProvider source = NotConfigured();
    if (*credential_source == "Environment") {
      source = EnvProvider();
    } else if (*credential_source == "EcsContainer") {
      source = ContainerProvider(s);
    } else if (*credential_source == "Ec2InstanceMetadata") {
      if (ImdsDisabled())
        return Errorf("profile {}: credential_source Ec2InstanceMetadata but AWS_EC2_METADATA_DISABLED is true", qname);
      source = MaybeProvider(ImdsProvider(s));
    } else {
      return Errorf("profile {}: unknown credential_source {}", qname, text::Quote(*credential_source));
    }
    if (!source.ok()) return source.error();
    if (!*source) return Errorf("profile {}: credential_source {} found no credentials", qname, *credential_source);
    return AssumeRoleProvider(s, role, std::move(**source));
  }
  if (!source_profile)
    return Errorf("profile {} sets role_arn without source_profile, credential_source or web_identity_token_file",
                  qname);
  const std::string qsource = text::Quote(*source_profile);
  if (!s.files.HasProfile(*source_profile))
    return Errorf("profile {}: source_profile {} does not exist", qname, qsource);
  const Section sp = s.files.Profile(*source_profile);
  Result source = [&]() -> Result {
    // This branch does not consult `visited`, so a profile may name itself as source_profile when
    // it has keys: its own keys then sign the call for its own role.
    if (HasStaticKeys(sp) || !HasAssumeRoleSettings(sp)) {
      // The false keeps the environment's web identity settings, which belong to the selected
      // profile, out of the source profile.
      auto own = ProfileOwnCredentials(s, *source_profile, false);
      if (!own.ok()) return own.error();
      if (!*own) return Errorf("profile {}: source_profile {} holds no credentials", qname, qsource);
      return std::move(**own);
    }
    // If A names B and B names A, neither with keys, `visited` starts as {A}, B is added, and
    // adding A again fails, which gives this error instead of endless recursion.
    if (!visited.insert(*source_profile).second)
      return Errorf("profile {}: source_profile chain loops back to {}", qname, qsource);
    return AssumeRoleOf(s, *source_profile, visited);
  }();
  if (!source.ok()) return source;
  return AssumeRoleProvider(s, role, std::move(*source));
}

}  // namespace

// ---- the cache ----

std::shared_ptr<CredentialCache> CredentialCache::Fixed(Credentials credentials) {
  // Goes through the same Get path as other sources, so credentials with an expiration are refused
  // once it has passed.
  return FromProvider(StaticProvider(std::move(credentials), "static"));
}

// Wraps a provider that is already chosen in a selector that cannot fail, so Get needs no separate
// case for it.
std::shared_ptr<CredentialCache> CredentialCache::FromProvider(CredentialProvider provider) {
  return std::make_shared<CredentialCache>([provider]() -> ErrorOr<CredentialProvider> { return provider; });
}

// Returns stored credentials while they are fresh, otherwise retrieves new ones. The mutex is held
// throughout, so threads that arrive during a refresh wait and share its result. A source must not
// call Get on the same cache, or it would deadlock; role sources use a separate cache.
ErrorOr<Credentials> CredentialCache::Get() {
  std::lock_guard<std::mutex> lock(mu_);
  auto now = Clock::now();
  // Credentials without an expiration stay until Expire is called. Others are replaced once the
  // time left is kRefreshWindow or less, while they still work, which leaves room for a failed
  // attempt.
  if (cached_ && (!cached_->expires || *cached_->expires - kRefreshWindow > now)) return *cached_;
  // The chain is walked once and its choice is kept, even if retrieval then fails. A failed
  // selection is not remembered, so the next Get walks the chain again.
  if (!provider_) {
    auto selected = select_();
    if (!selected.ok()) return selected.error();
    provider_ = std::move(*selected);
  }
  auto fresh = provider_->retrieve();
  if (!fresh.ok()) {
    // Credentials that still work beat a failed early refresh.
    if (cached_ && cached_->expires && *cached_->expires > now) return *cached_;
    return fresh.error();
  }
  // Credentials that arrive already expired are not stored. As with a failed retrieval, the stored
  // ones are returned instead if they have not yet expired.
  if (fresh->expires && *fresh->expires <= now) {
    // The AWS CLI's words, so that operators recognise the failure.
    Error expired =
        Errorf("{}: Credentials were refreshed, but the refreshed credentials are still expired (they expired at {})",
               provider_->name, FormatTimestamp(*fresh->expires));
    if (cached_ && cached_->expires && *cached_->expires > now) return *cached_;
    return expired;
  }
  cached_ = std::move(*fresh);
  return *cached_;
}

// Empty until a Get has selected a provider. It does not trigger the selection itself, but it may
// wait for a refresh that is under way.
std::string CredentialCache::SourceKind() {
  std::lock_guard<std::mutex> lock(mu_);
  return provider_ ? provider_->kind : std::string();
}

// Drops the credentials but keeps the provider, so the next Get retrieves from the same source
// without walking the chain. With nothing stored, that retrieval has nothing to fall back on if it
// fails.
void CredentialCache::Expire() {
  std::lock_guard<std::mutex> lock(mu_);
  cached_.reset();
}

// Checks a helper's output strictly, because it is written by other programs: members of the wrong
// type are errors, not treated as absent. Members this function does not ask for are ignored.
ErrorOr<Credentials> ParseProcessOutput(std::string_view output) {
  auto doc = ParseJsonObject(output);
  if (!doc.ok()) return Error::Wrap(doc.error(), "credential_process: malformed output");
  auto version = doc->find("Version");
  // The number 1 is accepted, the string "1" is not.
  if (version == doc->end() || version->second.kind != JsonKind::kNumber || version->second.text != "1")
    return Error::New("credential_process: malformed output: \"Version\" must be the number 1");
  // A string member's text; an optional member that is absent or null is
  // the empty text.
  auto member = [&](const char* key, bool required) -> ErrorOr<std::string> {
    auto it = doc->find(key);
    if (it == doc->end() || it->second.kind == JsonKind::kNull) {
      if (required) return Errorf("credential_process: malformed output: {:?} is missing", key);
      return std::string();
    }
    if (it->second.kind != JsonKind::kString)
      return Errorf("credential_process: malformed output: {:?} must be a string", key);
    // Applies to the two keys alone; an empty SessionToken or Expiration counts as not given.
    if (required && it->second.text.empty()) return Errorf("credential_process: malformed output: {:?} is empty", key);
    return it->second.text;
  };
  auto id = member("AccessKeyId", true);
  if (!id.ok()) return id.error();
  auto secret = member("SecretAccessKey", true);
  if (!secret.ok()) return secret.error();
  auto token = member("SessionToken", false);
  if (!token.ok()) return token.error();
  auto expiration = member("Expiration", false);
  if (!expiration.ok()) return expiration.error();
  Credentials c;
  c.source = "ProcessProvider";
  c.access_key_id = std::move(*id);
  c.secret_access_key = std::move(*secret);
  c.session_token = std::move(*token);
  if (!expiration->empty()) {
    auto t = ParseTimestamp(*expiration);
    if (!t.ok()) return Error::Wrap(t.error(), "credential_process: malformed output: \"Expiration\"");
    c.expires = *t;
  }
  return c;
}

// Splits a command line into words by shell-like quoting, with no variables, wildcards or other
// expansion. Adjacent quoted and plain parts join into one word: `run "a b"c` gives `run` and `a
// bc`. An empty or blank line gives no words and no error.
ErrorOr<std::vector<std::string>> SplitCommandLine(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // also true for a word that is just ''
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (kBlanks.find(c) != std::string_view::npos) {
      // in_word, not the word's length, decides, so that '' yields an empty argument while a run
      // of blanks yields none.
      if (in_word) words.push_back(std::move(word));
      // Needed after the move as well, since a moved-from string has unspecified contents.
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (++i == line.size()) return Error::New("the command line ends in a lone backslash");
      word += line[i];
    } else if (c == '\'') {
      // Inside single quotes nothing is special, a backslash included. For 'ab' at the start of
      // the line, i is 0 and close is 3, so the two characters from index 1 are taken, and i moves
      // to the closing quote for the loop to step past.
      size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return Error::New("the command line has no closing quotation");
      word.append(line.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == line.size()) return Error::New("the command line has no closing quotation");
        if (line[i] == '"') break;
        // Inside double quotes a backslash escapes only " and itself.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        // A backslash before any other character is kept: "a\n" in double quotes yields a,
        // backslash, n. After an escape, i already points at the escaped character.
        word += line[i];
      }
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// 40 hexadecimal digits and ".json", the naming that the AWS CLI uses for its SSO token cache.
std::string SsoCacheFileName(std::string_view key) { return Sha1Hex(key) + ".json"; }

// Decides by configuration, not by success: the first configured source is returned even if its
// retrieval later fails, and the chain does not move on then. `tried` collects the reasons for
// passing over sources and is used just for the final error.
ErrorOr<CredentialProvider> SelectDefaultProvider(const ChainSettings& s) {
  std::vector<std::string> tried;
  // A profile chosen in code outranks keys in the environment. The web identity variables are
  // still read further down.
  if (s.profile_from_code) {
    tried.push_back("environment variables (skipped: the program selected a profile)");
  } else {
    auto env = EnvProvider();
    if (!env.ok()) return env.error();
    if (*env) return std::move(**env);
    tried.push_back("environment variables (AWS_ACCESS_KEY_ID not set)");
  }

  // For the selected profile a role comes before keys of its own, the reverse of the rule for a
  // source profile. With role_arn set and no token file in the profile, AssumeRoleOf either yields
  // a provider or fails; the rest of the chain is not tried.
  if (HasAssumeRoleSettings(s.files.Profile(s.profile))) {
    std::set<std::string> visited{s.profile};
    return AssumeRoleOf(s, s.profile, visited);
  }
  auto own = ProfileOwnCredentials(s, s.profile, true);
  if (!own.ok()) return own.error();
  if (*own) return std::move(**own);
  tried.push_back(fmt::format("shared profile {} ({} in {} or {})", text::Quote(s.profile),
                              s.files.HasProfile(s.profile) ? "no credential settings" : "not found",
                              s.files.credentials_path, s.files.config_path));
  tried.push_back("web identity (AWS_WEB_IDENTITY_TOKEN_FILE not set)");

  auto container = ContainerProvider(s);
  if (!container.ok()) return container.error();
  if (*container) return std::move(**container);
  tried.push_back("container credentials (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI and _FULL_URI not set)");

  // Adds the last reason and joins the list with commas. Both uses below call it once, right
  // before the function is done with `tried`.
  auto no_providers = [&tried](std::string last) {
    tried.push_back(std::move(last));
    std::string list;
    for (const auto& t : tried) list += (list.empty() ? "" : ", ") + t;
    return Errorf("NoCredentialProviders: no valid providers in chain: tried {}", list);
  };
  if (ImdsDisabled()) return no_providers("EC2 instance metadata (disabled by AWS_EC2_METADATA_DISABLED)");
  CredentialProvider imds = ImdsProvider(s);
  // The metadata service cannot be judged from configuration, so the message is prepared now with
  // a placeholder, and the lambda below fills in the reason if retrieval fails.
  Error none = no_providers("EC2 instance metadata (%s)");
  std::string pattern = none.message();
  return CredentialProvider{imds.name, imds.kind, [imds, pattern]() -> ErrorOr<Credentials> {
                              auto c = imds.retrieve();
                              if (c.ok()) return c;
                              // The instance metadata service is the last
                              // resort: its failure means no source at all.
                              std::string msg = pattern;
                              // The last "%s" is the placeholder, because the metadata entry ends
                              // the list; a profile name or path earlier in the message may
                              // contain "%s" too. The message is a fresh copy, so the pattern is
                              // intact for the next failure.
                              msg.replace(msg.rfind("%s"), 2, c.error().message());
                              return Error::New(msg);
                            }};
}

}  // namespace sorvik::awsclient
