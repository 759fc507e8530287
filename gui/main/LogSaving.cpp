// The Save Logs buttons: each writes the cache of its list, oldest line first, into a
// text file the user chooses.

#include "gui/main/ReportLines.h"

#include "gui/main/MainWindow.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>

namespace tonvane {

bool WriteLogFile(const QString& path, const std::vector<std::string>& lines, QString& reason) {
    // A log is written beside its target and renamed over it only once every line is
    // out, so a failed save leaves an older log as it was. A device or a pipe has no
    // content to keep and cannot be replaced by a rename: it is written as it is.
    const QFileInfo target(path);
    QSaveFile replacement(path);
    QFile device(path);
    const bool replace = !target.exists() || target.isFile();
    QFileDevice& file = replace ? static_cast<QFileDevice&>(replacement) : device;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        reason = file.errorString();
        return false;
    }
    // Lines go out in blocks rather than one write each, so long logs save quickly.
    constexpr int kBlock = 1 << 16;
    QByteArray block;
    block.reserve(kBlock + 256);
    auto writeBlock = [&]() {
        if (file.write(block) != block.size()) return false;
        block.clear();
        return true;
    };
    for (const std::string& line : lines) {
        block.append(line.data(), static_cast<int>(line.size()));
        block.append('\n');
        if (block.size() >= kBlock && !writeBlock()) break;
    }
    const bool written = file.error() == QFileDevice::NoError && writeBlock() && file.flush();
    if (replace) {
        // Without commit the unfinished file is removed; the target stays untouched.
        if (written && replacement.commit()) return true;
        reason = replacement.errorString();
        return false;
    }
    if (written) {
        device.close();
        if (device.error() == QFileDevice::NoError) return true;
    }
    reason = device.errorString();
    return false;
}

void MainWindow::SaveCache(std::vector<std::string> cache, QListWidget* list,
                           const QString& prefix) {
    if (cache.empty() || list->count() == 0) {
        QMessageBox::critical(this, "Critical Error", "Cache is empty", QMessageBox::Ok,
                              QMessageBox::NoButton);
        return;
    }
    const QString suggested =
        prefix + QDateTime::currentDateTime().toString(Qt::ISODate).replace(':', '-');
    const QString path = QFileDialog::getSaveFileName(this, QString(), suggested, "*.txt");
    if (path.isEmpty()) return;
    QString reason;
    if (!WriteLogFile(path, cache, reason)) {
        QMessageBox::critical(this, "Critical Error",
                              "The cache could not be saved into " + path + ": " + reason,
                              QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    QMessageBox::information(this, "Writing is completed", "The cache is saved into " + path,
                             QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::SaveDetectedCache() { SaveCache(mDetectedCache, mListWidgetLeft, "./detected-"); }
void MainWindow::SaveProcessingCache() {
    SaveCache(mProcessingCache, mListWidgetRight, "./processing-");
}
void MainWindow::SaveEncodingCache() {
    SaveCache(mEncodingCache, mListWidgetEncoding, "./encoding-");
}

}  // namespace tonvane
