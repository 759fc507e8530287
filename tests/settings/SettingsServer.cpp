/*
 * Starts a local settings service for tests and hands out the addresses and CA file that point at
 * it. Start writes an openssl config into a temporary folder and makes two independent
 * CA-and-server certificate pairs, "trusted" and "rogue", with the openssl command. It then
 * launches a python3 script that serves the docs folder and reads the script's four ports from the
 * first line it prints. Put places documents, and optionally a status file, in that folder, and
 * the URL accessors build addresses from the stored ports, so they mean something only after Start
 * succeeds. ClosedPort finds a loopback port with nothing listening.
 */
#include "SettingsServer.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tonvane::test {

namespace {

const char kOpensslConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// Succeeds only if the file opens, is truncated, and every byte is written; a short write counts
// as a failure.
bool WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Runs in dir so relative names such as openssl.cnf resolve there. Output channels are merged so
// the error carries the tool's own message after the command line. A timeout of 30 s, a crash or a
// nonzero exit all count as failure.
bool Openssl(const QString& dir, const QStringList& args, std::string& error) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = "openssl " + args.join(' ').toStdString() + ": " + p.readAll().toStdString();
        return false;
    }
    return true;
}

// A CA named name, and a certificate for 127.0.0.1 that it signs.
bool MakeCertificates(const QString& dir, const QString& name, std::string& error) {
    // Key arguments shared by both req calls: a fresh P-256 EC key written without a passphrase
    // (-nodes), and the config for the distinguished name section.
    const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-config", "openssl.cnf"};
    return Openssl(dir,
                   QStringList{"req", "-x509", "-extensions", "ca_ext", "-days", "2", "-subj",
                               "/CN=" + name + " Test CA", "-keyout", name + "-ca.key",
                               "-out", name + "-ca.pem"} + key,
                   error) &&
           Openssl(dir,
                   QStringList{"req", "-new", "-subj", "/CN=127.0.0.1", "-keyout",
                               name + ".key", "-out", name + ".csr"} + key,
                   error) &&
           Openssl(dir,
                   {"x509", "-req", "-in", name + ".csr", "-CA", name + "-ca.pem", "-CAkey",
                    name + "-ca.key", "-CAcreateserial", "-days", "2", "-extfile",
                    "openssl.cnf", "-extensions", "server_ext", "-out", name + ".pem"},
                   error);
}

}  // namespace

// Stops the child so the script does not outlive this object.
SettingsServer::~SettingsServer() { Stop(); }

bool SettingsServer::Start(std::string& error) {
    // The QTemporaryDir is invalid when its folder could not be created.
    if (!mDir.isValid()) {
        error = "no temporary folder";
        return false;
    }
    const QString dir = mDir.path();
    // docs is the folder the script serves and Put writes into.
    if (!WriteFile(dir + "/openssl.cnf", kOpensslConfig) || !QDir().mkpath(dir + "/docs")) {
        error = "cannot write to " + dir.toStdString();
        return false;
    }
    // The rogue certificate is well formed but chains to a CA that CaFile never hands out, so
    // clients trusting only CaFile must reject it.
    if (!MakeCertificates(dir, "trusted", error) || !MakeCertificates(dir, "rogue", error))
        return false;

    // The script's stderr goes straight to the test's output, leaving stdout free for the port
    // line.
    mServer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mServer.start(QStringLiteral("python3"),
                  {QStringLiteral(TONVANE_SETTINGS_SERVER_SCRIPT), "--folder", dir + "/docs",
                   "--cert", dir + "/trusted.pem", "--key", dir + "/trusted.key",
                   "--rogue-cert", dir + "/rogue.pem", "--rogue-key", dir + "/rogue.key"});
    if (!mServer.waitForStarted(10000)) {
        error = "cannot start python3";
        return false;
    }
    // Data may arrive in pieces, so this waits until a whole line is buffered.
    while (!mServer.canReadLine()) {
        if (!mServer.waitForReadyRead(60000)) {  // a loaded machine starts python slowly
            error = "the settings server did not report its ports";
            Stop();
            return false;
        }
    }
    // Expects four space-separated ports in the order trusted, rogue, silent, plain, for example
    // "40001 40002 40003 40004\n". Only the last field carries the newline, which is why only that
    // one is trimmed.
    const QStringList ports = QString::fromUtf8(mServer.readLine()).split(' ');
    if (ports.size() != 4) {
        error = "unexpected port line from the settings server";
        Stop();
        return false;
    }
    mTrustedPort = ports[0].toInt();
    mRoguePort = ports[1].toInt();
    mSilentPort = ports[2].toInt();
    mPlainPort = ports[3].trimmed().toInt();
    return true;
}

void SettingsServer::Stop() {
    // Returns at once if the process never started or has already exited, so a Stop after a failed
    // Start and the destructor's Stop can both run.
    if (mServer.state() == QProcess::NotRunning) return;
    mServer.closeWriteChannel();  // the server exits when its input closes
    // Allows five seconds for a clean exit, then kills the process and waits again so it is
    // reaped.
    if (!mServer.waitForFinished(5000)) {
        mServer.kill();
        mServer.waitForFinished(5000);
    }
}

// The status lives in a sibling name.status file. Putting a document with status 200 removes any
// earlier status file, so a document can be switched back to success. Write failures are not
// reported.
void SettingsServer::Put(const std::string& name, const std::string& body, int status) {
    const QString path = mDir.path() + "/docs/" + QString::fromStdString(name);
    WriteFile(path, QByteArray::fromStdString(body));
    if (status == 200)
        QFile::remove(path + ".status");
    else
        WriteFile(path + ".status", QByteArray::number(status));
}

std::string SettingsServer::Url(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(mTrustedPort) + "/" + name;
}
std::string SettingsServer::RogueUrl(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(mRoguePort) + "/" + name;
}
std::string SettingsServer::SilentUrl() const {
    // Always names settings.json.
    return "https://127.0.0.1:" + std::to_string(mSilentPort) + "/settings.json";
}
std::string SettingsServer::PlainUrl(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(mPlainPort) + "/" + name;
}
std::string SettingsServer::OtherNameUrl(const std::string& name) const {
    // Uses the trusted port, but with the host localhost, which the certificate's alternative name
    // does not cover.
    return "https://localhost:" + std::to_string(mTrustedPort) + "/" + name;
}
std::string SettingsServer::CaFile() const {
    // Only the trusted CA is exposed.
    return (mDir.path() + "/trusted-ca.pem").toStdString();
}

int ClosedPort() {
    // Binding to port 0 on loopback lets the kernel choose a free port, which getsockname reads
    // back before the socket is closed. Returns 0 if bind or getsockname fails.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);  // bound but never listening: connections are refused
    return port;
}

}  // namespace tonvane::test
