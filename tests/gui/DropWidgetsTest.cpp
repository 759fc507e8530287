// Files dropped on the drop-accepting widgets, sent as real drag-enter and drop events:
// what each widget reports, which box it shows, and that an accepted drop is a copy.

#include "EncoderTestSupport.h"
#include "GuiTestSupport.h"

#include "gui/encoder/DropWidgets.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tonvane::test {
namespace {

// The single box both widgets are expected to show for any refused file list: a wrong suffix, an
// uppercase suffix, a non-local URL or a folder. Plain text shows no box at all.
const BoxRecorder::Box kWavOnly{"Dropped file format error",
                                "You can drag and drop here only *.wav files."};

// One row of the line-edit table. mime is a factory because SendDrop deletes the data it is given,
// so every case builds fresh data.
struct DropCase {
    const char* label;
    std::function<QMimeData*()> mime;
    QStringList emitted;  // what the widget reports; empty: nothing
    std::vector<BoxRecorder::Box> boxes;
};

// Builds file URLs from paths that need not exist; only the folder case points at a real
// directory.
QUrl Local(const QString& path) { return QUrl::fromLocalFile(path); }

TEST(DropWidgets, ALineEditReportsTheFirstWavFileOnly) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    // One edit, holding "typed", is shared by every case, so the text check also covers earlier
    // drops.
    QDragLineEdit edit("typed");
    const DropCase cases[] = {
        {"one file", [] { return UrlMime({Local("/music/a.wav")}); }, {"/music/a.wav"}, {}},
        {"two files", [] { return UrlMime({Local("/music/a.wav"), Local("/music/b.wav")}); },
         {"/music/a.wav"}, {}},
        {"another case of the suffix", [] { return UrlMime({Local("/music/TRACK.WAV")}); }, {},
         {kWavOnly}},
        {"another suffix first", [] { return UrlMime({Local("/music/a.mp3"), Local("/music/b.wav")}); },
         {}, {kWavOnly}},
        {"not a local file", [] { return UrlMime({QUrl("https://example.org/a.wav")}); }, {},
         {kWavOnly}},
        {"a folder", [folder] { return UrlMime({Local(folder)}); }, {}, {kWavOnly}},
        {"plain text", [] { return TextMime("/music/a.wav"); }, {}, {}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.label);
        BoxRecorder boxes;
        // A new spy for each case, so emitted holds only this drop's signals.
        QSignalSpy spy(&edit, &QDragLineEdit::DropLineEdit);
        const Qt::DropAction action = SendDrop(&edit, c.mime());
        QStringList emitted;
        // Collects the first argument of each emission. For two dropped files, only one entry is
        // expected.
        for (const QList<QVariant>& args : spy) emitted << args.at(0).toString();
        EXPECT_EQ(emitted, c.emitted);
        EXPECT_EQ(boxes.Boxes(), c.boxes);
        // Never a move: the source would delete the user's file.
        EXPECT_EQ(action, c.emitted.isEmpty() ? Qt::IgnoreAction : Qt::CopyAction);
        EXPECT_EQ(edit.text(), "typed");  // receivers change the text, never the drop
    }
}

TEST(DropWidgets, AnAreaReportsAllFilesOrNone) {
    QDragWidget area;
    area.SetExtension(".wav");
    // This widget never gets SetExtension; the last case expects it to report nothing and show no
    // box, even for a .wav file.
    QDragWidget unset;
    std::vector<std::vector<QString>> reports;
    // Both widgets push into one vector that is cleared before each case, so a report from the
    // wrong widget also fails the comparison.
    for (QDragWidget* w : {&area, &unset})
        QObject::connect(w, &QDragWidget::DropGrid,
                         [&reports](const std::vector<QString>& paths) { reports.push_back(paths); });
    const struct {
        const char* label;
        QDragWidget* target;
        std::function<QMimeData*()> mime;
        std::vector<std::vector<QString>> reports;
        std::vector<BoxRecorder::Box> boxes;
    } cases[] = {
        {"one file", &area, [] { return UrlMime({Local("/m/a.wav")}); }, {{"/m/a.wav"}}, {}},
        {"three files in drop order", &area,
         [] { return UrlMime({Local("/m/c.wav"), Local("/m/a.wav"), Local("/m/b.wav")}); },
         {{"/m/c.wav", "/m/a.wav", "/m/b.wav"}}, {}},
        {"an mp3 among them", &area,
         [] { return UrlMime({Local("/m/a.wav"), Local("/m/b.mp3"), Local("/m/c.wav")}); }, {},
         {kWavOnly}},
        {"another case of the suffix", &area, [] { return UrlMime({Local("/m/A.WAV")}); }, {},
         {kWavOnly}},
        {"not a local file", &area, [] { return UrlMime({QUrl("https://example.org/a.wav")}); }, {},
         {kWavOnly}},
        {"plain text", &area, [] { return TextMime("/m/a.wav"); }, {}, {}},
        {"no suffix set", &unset, [] { return UrlMime({Local("/m/a.wav")}); }, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reports.clear();
        BoxRecorder boxes;
        // The three-file case expects paths in the order they were dropped, not sorted.
        const Qt::DropAction action = SendDrop(c.target, c.mime());
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(boxes.Boxes(), c.boxes);
        // One report means CopyAction is expected; no report means IgnoreAction.
        EXPECT_EQ(action, c.reports.empty() ? Qt::IgnoreAction : Qt::CopyAction);
    }
}

TEST(DropWidgets, TheBoxOfARefusedDropComesAfterTheDropHasEnded) {
    QDragLineEdit edit;
    BoxRecorder boxes;
    // A .flac file is refused by the line edit.
    SendDrop(&edit, UrlMime({QUrl::fromLocalFile("/m/a.flac")}));
    // No box ran while the drop was being handled (its own event loop would have let
    // the recorder see it); it comes once the drop has ended.
    EXPECT_EQ(boxes.Seen(), 0u);
    // Boxes() then runs the event loop, in which the deferred box appears and is recorded.
    EXPECT_EQ(boxes.Boxes(), std::vector<BoxRecorder::Box>{kWavOnly});
}

}  // namespace
}  // namespace tonvane::test
