/*
 * Posts one STS action as a form and hands back the raw XML, with the form and the status check
 * hooked in as request handlers around the caller's own.
 */
#include "aws/awsclient/stsquery.h"

#include "net/urls/urls.h"

namespace sorvik::awsclient {

const ServiceInfo& StsService() {
  static const ServiceInfo kInfo{"sts", "sts", "sts", "STS", "sts", "sts.amazonaws.com"};
  return kInfo;
}

ErrorOr<std::string> SendStsAction(std::shared_ptr<const ClientInfo> client, Handlers handlers, std::string_view action,
                                   const StsParams& params, Context context) {
  std::string body = "Action=" + urls::PercentEncode(action) + "&Version=2011-06-15";
  for (const auto& [name, value] : params) body += "&" + urls::PercentEncode(name) + "=" + urls::PercentEncode(value);
  // The handler holds a reference to `body`, which works because it runs inside r.Send() below,
  // while this function's locals still exist.
  handlers.build.PushBack("sts.BuildQuery", [&body](Request& r) {
    r.http_request.SetHeader("User-Agent", "sorvik-aws/1.0");
    r.http_request.SetHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    r.http_request.body = body;
  });
  handlers.unmarshal.PushBack("sts.UnmarshalError", [](Request& r) {
    const int status = r.http_response.status_code;
    if (status < 200 || status >= 300) r.FailWithApiError(ApiErrorFromXml(r.http_response));
  });
  // Copied out before the next statement moves `client` away; reading the endpoint afterwards
  // would go through an empty pointer.
  const std::string path = client->endpoint.BasePath() + "/";
  Request r(std::move(client), std::move(handlers), std::string(action), "POST", path);
  r.SetContext(std::move(context));
  if (Error err = r.Send()) return err;
  return std::move(r.http_response.body);
}

}  // namespace sorvik::awsclient
