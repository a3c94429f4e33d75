// zul-web's message reader: the input is what the browser writes to the
// host's standard input, any number of frames. Each frame is read, parsed as
// JSON and as a request, as the host does before it asks the library.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  const zul_web::ReadFn read = [&](void* buffer, size_t length) {
    // Short reads, as a pipe gives them: at most 7 bytes a call.
    size_t n = size - at;
    if (n > length) n = length;
    if (n > 7) n = 7;
    std::memcpy(buffer, data + at, n);
    at += n;
    return n;
  };
  std::string body;
  for (int frames = 0; frames < 64; ++frames) {
    const zul_web::FrameResult r = zul_web::ReadFrame(read, &body);
    if (r == zul_web::FrameResult::kTooLarge) continue;
    if (r != zul_web::FrameResult::kMessage) break;
    zul_web::Json json;
    if (!zul_web::ParseJson(body.data(), body.size(), &json)) continue;
    zul_web::Request request;
    std::string detail;
    if (zul_web::ParseRequest(json, &request, &detail) != zul_web::RequestError::kNone) continue;
    zul_web::IsOriginSyntax(request.origin);
    // The data of a signing request read back is what it carried (the other
    // requests leave "data" unread).
    const zul_web::Json* d = json.Get("data");
    if (request.type == zul_web::RequestType::kSign && d != nullptr &&
        d->kind == zul_web::Json::kString &&
        zul_web::EncodeBase64(request.data.data(), request.data.size()) != d->text)
      std::abort();
    // An answer quoting the request's strings is JSON again.
    const std::string quoted = zul_web::JsonQuote(request.origin);
    zul_web::Json back;
    if (!zul_web::ParseJson(quoted.data(), quoted.size(), &back) || back.text != request.origin)
      std::abort();
  }
  return 0;
}
