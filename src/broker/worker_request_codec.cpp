/*
 * Both directions test the size before any base64 work is done, and each refusal carries the
 * failure text that was set in the codec's own fields, as do the limits.
 */
#include "broker/worker_request_codec.h"

#include "base/base64.h"

namespace quillet::broker {

Result<std::string> WorkerRequestCodec::encode(std::string_view request_text) const {
  if (request_text.size() > max_request_bytes) return fail(ErrorKind::invalid, request_too_large);
  return base::encode_base64(request_text);
}

Result<std::string> WorkerRequestCodec::decode(std::string_view argument) const {
  if (argument.size() > max_argument_bytes) return fail(ErrorKind::invalid, argument_too_large);
  auto text = base::decode_base64(argument);
  if (!text) return fail(ErrorKind::invalid, bad_encoding);
  return text;
}

}  // namespace quillet::broker
