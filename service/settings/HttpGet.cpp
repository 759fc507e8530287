/*
 * Performs one https GET with libcurl and gathers the body in memory, turning every failure into a
 * plain sentence. Get initializes libcurl once for the process. It then configures a handle that
 * refuses other protocols and redirects, verifies the peer and host name, and caps time and body
 * size, optionally adding extra CA certificates to the system bundle. WriteBody fills a Sink and
 * flags overflow, so an oversized body is reported by its limit rather than as libcurl's write
 * error.
 */
#include "service/settings/HttpGet.h"

#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace tonvane::http {

namespace {

struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool overflow = false;
};

// Returning 0 instead of n makes libcurl end the transfer with a write error, and overflow lets
// Get report the size instead. Example: with limit 1024 and 1000 bytes held, a 100-byte chunk is
// refused.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->overflow = true;
        return 0;  // anything short of n aborts the transfer
    }
    sink->body.append(data, n);
    return n;
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Whole mebibytes read as such: 2097152 gives "2 MiB", while 1000000 gives "1000000 bytes".
std::string SizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = 1u << 20;
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB"
                             : std::to_string(bytes) + " bytes";
}

// Why a transfer failed, in words the person who runs the server can act on.
std::string FailureText(CURL* c, CURLcode rc, const Timeout& timeout) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT: {
            long status = 0;  // set once the headers came
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
            const std::string limit = std::to_string(timeout.ms / 1000) + " s";
            return status ? "no complete answer within " + limit : "no answer within " + limit;
        }
        case CURLE_PEER_FAILED_VERIFICATION: {
            // A chain that the TLS library refuses leaves its own error code (2 and up);
            // libcurl checks the host name itself once the chain is trusted, and records
            // a mismatch as 1.
            constexpr long kHostNameMismatch = 1;
            long verdict = 0;
            curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verdict);
            return verdict == kHostNameMismatch ? "certificate not valid for this host name"
                                                : "certificate not trusted";
        }
        case CURLE_COULDNT_RESOLVE_HOST: return "host name not found";
        case CURLE_COULDNT_CONNECT: return "cannot connect to the server";
        case CURLE_UNSUPPORTED_PROTOCOL: return "only https:// addresses are used";
        case CURLE_URL_MALFORMAT: return "not a valid address";
        case CURLE_GOT_NOTHING: return "the server closed the connection without an answer";
        case CURLE_SSL_CONNECT_ERROR: return "no secure connection could be made";
        default: return curl_easy_strerror(rc);
    }
}

// call_once makes only the first caller run curl_global_init, even when Get runs on several
// threads.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Response Get(const Url& url, const Timeout& timeout, const ExtraCa& extraCa,
             const MaxBody& maxBody) {
    Response response;
    InitCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                             curl_easy_cleanup);
    if (!curl) {
        response.error = "cannot start a request";
        return response;
    }
    CURL* c = curl.get();
    Sink sink;
    sink.limit = maxBody.bytes;

    curl_easy_setopt(c, CURLOPT_URL, url.str.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.ms));
    // Keeps libcurl from using signals for its timeout, which matters when requests run on threads
    // other than the main one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Refuses a body whose announced size is above the cap; WriteBody's check covers bodies with
    // no announced size.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody.bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    // Extra CAs are added to the system bundle rather than replacing it.
    std::string bundle;
    curl_blob blob{};
    if (!extraCa.pem.empty()) {
        char* systemBundle = nullptr;
        curl_easy_getinfo(c, CURLINFO_CAINFO, &systemBundle);
        // When the system bundle path is unknown or unreadable, the blob holds only the extra
        // certificates.
        if (systemBundle) ReadFile(systemBundle, bundle);
        bundle += '\n';
        bundle += extraCa.pem;
        // CURL_BLOB_NOCOPY makes libcurl read bundle in place, so bundle and blob are declared
        // outside the if to outlive curl_easy_perform.
        blob = curl_blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // An oversized body ends either as a refused write or as CURLE_FILESIZE_EXCEEDED when the
        // announced size tripped the cap, so both are reported by the limit.
        response.error = sink.overflow || rc == CURLE_FILESIZE_EXCEEDED
                             ? "the body is larger than " + SizeText(maxBody.bytes)
                             : FailureText(c, rc, timeout);
        return response;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status_code = status;
    response.text = std::move(sink.body);
    if (status == 0) response.error = "no answer";
    return response;
}

}  // namespace tonvane::http
