#pragma once
// Widgets that take WAV files dragged from a file manager. They only check the dropped
// paths and report them through a signal; their receivers decide what to do with them.
// An accepted drop is always reported to the source as a copy, so that a file manager
// never deletes the original after a "move".

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;

// A line edit that takes one dropped ".wav" file. It never inserts dropped text itself.
class QDragLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit QDragLineEdit(QWidget* parent = nullptr);
    QDragLineEdit(const QString& text, QWidget* parent = nullptr);

signals:
    void DropLineEdit(QString url);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// An area that takes a list of dropped files with one suffix. Until the suffix is set it
// ignores every drop.
class QDragWidget : public QWidget {
    Q_OBJECT
public:
    explicit QDragWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // The accepted suffix with its dot, such as ".wav" (UTF-8).
    void SetExtension(const std::string& extension);

signals:
    // Local paths in drop order; used with direct connections only.
    void DropGrid(std::vector<QString> urls);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString mExtension;
};
