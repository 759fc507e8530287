#pragma once
// A small HTTPS GET over libcurl, shaped like the usual C++ request wrappers:
//   Response r = http::Get(http::Url{address}, http::Timeout{10000});
// then r.status_code and r.text. The peer's certificate and host name are always
// verified, only https is spoken, redirects are not followed, and the body is capped.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tonvane::http {

struct Url {
    std::string str;
};

// Limit for the whole transfer (connection, TLS hand-shake and body), in milliseconds.
struct Timeout {
    std::int32_t ms = 0;
};

// CA certificates (PEM text) trusted besides the system's own; empty for none.
struct ExtraCa {
    std::string pem;
};

// Largest body accepted; a longer one fails the request.
struct MaxBody {
    std::size_t bytes = 1u << 20;
};

struct Response {
    long status_code = 0;  // 0 when no complete response came
    std::string text;      // the body (empty when status_code is 0)
    std::string error;     // why no response came, in plain words; empty otherwise
};

Response Get(const Url& url, const Timeout& timeout, const ExtraCa& extraCa = {},
             const MaxBody& maxBody = {});

}  // namespace tonvane::http
