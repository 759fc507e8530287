// Request paths on the file system: the names Qt gives files, so that a path chosen in a
// file dialog names the file it showed, in whatever encoding the system keeps names.

#include "service/wav/WavFile.h"

#include <QFile>
#include <QString>

namespace tonvane {

bool FileSystemName(const std::wstring& path, std::string& name) {
    const QString text = QString::fromStdWString(path);
    const QByteArray bytes = QFile::encodeName(text);
    name = bytes.toStdString();
    return !bytes.contains('\0') && QFile::decodeName(bytes) == text;
}

std::string NarrowPath(const std::wstring& path) {
    std::string name;
    FileSystemName(path, name);
    return name;
}

std::wstring WidePath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path)).toStdWString();
}

WavFile* OpenWavFile(const std::wstring& path, const char* mode, WavOpenError* error) {
    std::string name;
    if (!FileSystemName(path, name)) {
        if (error) *error = WavOpenError{WavOpenError::Reason::NotFound, 0};
        return nullptr;
    }
    return OpenWavFile(name, mode, error);
}

}  // namespace tonvane
