// The Save Logs buttons: each writes the cache of its list, oldest line first, into a
// text file the user chooses.

#include "gui/main/ReportLines.h"

#include "gui/main/MainWindow.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace tonvane {

bool WriteLogFile(const QString& path, const std::vector<std::string>& lines, QString& reason) {
    QFile file(path);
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
    if (!written) {
        reason = file.errorString();
        file.close();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        reason = file.errorString();
        return false;
    }
    return true;
}

void MainWindow::SaveCache(const std::vector<std::string>& cache, QListWidget* list,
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
