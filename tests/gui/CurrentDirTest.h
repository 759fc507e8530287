#pragma once
// A fixture for the tests of relative paths: a fresh folder, with a "sub" folder in it,
// that is the current directory while a test runs, and its files written and read by name.

#include "tests/service/JobFixtures.h"
#include "tests/service/WavFixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tonvane::test {

class CurrentDirTest : public ::testing::Test {
protected:
    // A fixture that derives from this one calls it under ASSERT_NO_FATAL_FAILURE first.
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        mOldDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(mDir.path()));
        ASSERT_TRUE(QDir(mDir.path()).mkdir("sub"));
    }
    void TearDown() override { QDir::setCurrent(mOldDir); }

    QString Folder() const { return mDir.path(); }
    QString Path(const QString& name) const { return mDir.filePath(name); }
    void Write(const QString& name, const QByteArray& bytes) {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A small WAV file the job's reader opens; seed tells the bytes of two apart.
    void WriteWav(const QString& name, std::int16_t seed) {
        WriteWav16(Path(name).toStdString(), 8000, 1, {seed, seed, seed, seed});
    }
    QByteArray Read(const QString& name) const {
        return QByteArray::fromStdString(FileContents(Path(name).toStdString()));
    }

private:
    QTemporaryDir mDir;
    QString mOldDir;
};

}  // namespace tonvane::test
