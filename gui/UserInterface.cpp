#include "gui/UserInterface.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <utility>

namespace tonvane {

namespace {

constexpr int kTransferTimeoutMs = 4000;

// Runs one GET on the calling thread and returns the body, or an empty string with
// failure set. The manager, the reply and the loop live only for this call.
QByteArray GetDocument(const QUrl& url, const std::string& caFile, QString& failure) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const std::string pem = ReadExtraCaCertificates(caFile);
    if (!pem.empty()) {
        const QList<QSslCertificate> extra =
            QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
        if (extra.isEmpty()) {
            failure = QStringLiteral("no certificate in the CA file %1")
                          .arg(QString::fromStdString(caFile));
            return QByteArray();
        }
        // Named in full: adding to the default list would stop Qt from loading the
        // system's roots on demand, and the extra file would become the only trust.
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QByteArray body;
    bool tooLarge = false;
    bool overDeadline = false;
    QStringList sslProblems;

    // The transfer time-out only notices silence; the deadline also ends a server that
    // trickles a byte every few seconds.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QIODevice::readyRead, &loop, [&] {
        body += reply->readAll();
        if (body.size() > static_cast<int>(kMaxSettingsDocumentBytes)) {
            tooLarge = true;
            reply->abort();
        }
    });
    // Certificate problems are only collected for the message: the reply fails on them.
    QObject::connect(reply, &QNetworkReply::sslErrors, &loop,
                     [&](const QList<QSslError>& errors) {
                         for (const QSslError& e : errors) sslProblems << e.errorString();
                     });
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        overDeadline = true;
        reply->abort();
    });
    deadline.start(kSettingsFetchTimeoutMs);
    if (!reply->isFinished()) loop.exec();
    deadline.stop();
    QObject::disconnect(reply, nullptr, &loop, nullptr);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge) {
        failure = QStringLiteral("the body is larger than %1 bytes").arg(kMaxSettingsDocumentBytes);
    } else if (overDeadline) {
        failure = QStringLiteral("no complete answer within %1 ms").arg(kSettingsFetchTimeoutMs);
    } else if (status != 0 && status != 200) {
        failure = QStringLiteral("HTTP status %1").arg(status);
    } else if (!sslProblems.isEmpty()) {
        failure = sslProblems.join(QLatin1String("; "));
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        failure = QStringLiteral("nothing received for %1 ms").arg(kTransferTimeoutMs);
    } else if (reply->error() != QNetworkReply::NoError) {
        failure = reply->errorString();
    } else if (status != 200) {
        failure = QStringLiteral("no HTTP status");
    } else {
        body += reply->readAll();
        if (body.size() > static_cast<int>(kMaxSettingsDocumentBytes))
            failure = QStringLiteral("the body is larger than %1 bytes")
                          .arg(kMaxSettingsDocumentBytes);
    }
    reply->deleteLater();
    if (!failure.isEmpty()) body.clear();
    return body;
}

}  // namespace

bool UserInterface::operator==(const UserInterface& o) const {
    return EE == o.EE && about == o.about && about1 == o.about1 && about2 == o.about2 &&
           rights == o.rights && appTitle == o.appTitle &&
           eventEngineLabel == o.eventEngineLabel && useCodeMapping == o.useCodeMapping &&
           displayProcessing == o.displayProcessing &&
           showDetailsInTitleBar == o.showDetailsInTitleBar &&
           codeSelectionDropDown == o.codeSelectionDropDown && codeMapping == o.codeMapping;
}

bool ParseUserInterface(const QByteArray& body, UserInterface& profile, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (document.isNull() || !document.isObject()) {
        if (error)
            *error = document.isNull() ? parseError.errorString()
                                       : QStringLiteral("the document is not a JSON object");
        return false;
    }
    const QJsonObject theming = document.object().value(QLatin1String("theming")).toObject();
    UserInterface p;
    const auto text = [&](const char* key) {
        return theming.value(QLatin1String(key)).toString().toStdString();
    };
    const auto flag = [&](const char* key) {
        return theming.value(QLatin1String(key)).toBool();
    };
    p.EE = text("EE");
    p.appTitle = text("appTitle");
    p.about = text("about");
    p.about1 = text("about1");
    p.about2 = text("about2");
    p.rights = text("rights");
    p.eventEngineLabel = text("eventEngineLabel");
    p.useCodeMapping = flag("useCodeMapping");
    p.displayProcessing = flag("displayProcessing");
    p.showDetailsInTitleBar = flag("showDetailsInTitleBar");
    p.codeSelectionDropDown = flag("codeSelectionDropDown");
    // A non-string entry becomes an empty text, so later entries keep their positions.
    for (const QJsonValue entry : theming.value(QLatin1String("codeMapping")).toArray())
        p.codeMapping.push_back(entry.toString().toStdString());
    profile = std::move(p);
    return true;
}

UserInterface BuiltInUserInterface() {
    UserInterface profile;
    QString error;
    if (!ParseUserInterface(QByteArray::fromStdString(BuiltInSettingsDocument()), profile,
                            &error)) {
        std::fprintf(stderr, "tonvane: the built-in settings document is unreadable (%s)\n",
                     error.toLocal8Bit().constData());
    }
    return profile;
}

UserInterface FetchUserInterface(const CloudSettings& settings) {
    return FetchUserInterface(settings, SettingsSourceFromEnvironment());
}

UserInterface FetchUserInterface(const CloudSettings&, const SettingsSource& source) {
    if (source.url.empty()) return BuiltInUserInterface();

    QString failure;
    const QUrl url(QString::fromStdString(source.url), QUrl::TolerantMode);
    if (!IsHttpsUrl(source.url) || !url.isValid() ||
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        failure = QStringLiteral("only https:// addresses are accepted");
    } else {
        const QByteArray body = GetDocument(url, source.caFile, failure);
        UserInterface profile;
        if (failure.isEmpty() && ParseUserInterface(body, profile, &failure)) return profile;
    }
    ReportSettingsFetchFailure("display profile", source.url, failure.toStdString());
    return BuiltInUserInterface();
}

}  // namespace tonvane
