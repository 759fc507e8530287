#pragma once
// A local settings service for the fetch tests: a throw-away CA and server certificates
// made with openssl, and settings_server.py listening on 127.0.0.1. The server is stopped
// when this object goes, and also exits by itself if the test process dies.

#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace tonvane::test {

class SettingsServer {
public:
    SettingsServer() = default;
    ~SettingsServer();
    SettingsServer(const SettingsServer&) = delete;
    SettingsServer& operator=(const SettingsServer&) = delete;

    // Makes the certificates and starts the server. False, with the reason, on failure.
    bool Start(std::string& error);
    void Stop();

    // Serves body as /name with the given HTTP status.
    void Put(const std::string& name, const std::string& body, int status = 200);

    std::string Url(const std::string& name) const;           // trusted certificate
    std::string RogueUrl(const std::string& name) const;      // certificate of another CA
    std::string SilentUrl() const;                            // accepts, never answers
    std::string PlainUrl(const std::string& name) const;      // http:// with the documents
    std::string OtherNameUrl(const std::string& name) const;  // a name the certificate lacks
    std::string CaFile() const;                               // the test CA (PEM)

private:
    QTemporaryDir mDir;
    QProcess mServer;
    int mTrustedPort = 0;
    int mRoguePort = 0;
    int mSilentPort = 0;
    int mPlainPort = 0;
};

// A port on 127.0.0.1 on which nothing listens.
int ClosedPort();

}  // namespace tonvane::test
