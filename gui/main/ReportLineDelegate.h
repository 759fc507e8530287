#pragma once
// How the report lists draw their lines. A report line keeps its parts apart with tabs
// (the caches and saved logs hold them so); a plain list item would draw a tab as
// nothing and elide the end of a line that does not fit. This delegate draws each part
// in a column of its own and fits every line into the width of its list: a line too
// wide for one row goes on in the rows below, so the code and the whole of a message
// are always in view without scrolling. Where a part stands depends only on its own
// line, the list's font and the list's width, never on the other lines of the list.

#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>

#include <vector>

class QListWidget;

namespace tonvane {

class ReportLineDelegate : public QStyledItemDelegate {
public:
    // Draws the lines of list from now on; the list owns the delegate.
    explicit ReportLineDelegate(QListWidget* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // As high as the rows the line takes, as wide as the list.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // A run of a line's characters as it is drawn: `length` characters from `start` of
    // the line's text, beginning `x` pixels from the left of the text in row `row`.
    struct Piece {
        int row;
        int x;
        int start;
        int length;
    };
    struct LineLayout {
        int rows = 1;
        std::vector<Piece> pieces;
    };

private:
    const LineLayout& LayoutOf(const QString& line) const;
    int TextWidth() const;
    int RowHeight(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    QListWidget* mList;
    QObject* mViewport = nullptr;
    // Every line is laid out once for the list's width and font; the cache is emptied
    // when either changes, and loses the lines that have left the list as it grows.
    mutable QHash<QString, LineLayout> mLayouts;
    mutable int mLayoutWidth = -1;
    mutable QFont mLayoutFont;
    mutable int mRowHeight = -1;
    mutable int mRowStep = 0;
    mutable int mTextWidth = -1;
    mutable int mMargin = 0;
};

}  // namespace tonvane
