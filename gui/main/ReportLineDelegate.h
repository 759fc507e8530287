#pragma once
// How the report lists draw their lines. A report line keeps its parts apart with tabs
// (the caches and saved logs hold them so); a plain list item would draw a tab as
// nothing and elide the end of a line that does not fit. This delegate draws each part
// in a column of its own and never elides: a line wider than the list is reached with
// the list's horizontal scroll bar. The time ("T = ") and the code ("WM = ") have a
// column each, right of all others, so they line up whether or not a line carries a
// synchronisation marker; the parts before them keep their place. Every column is as
// wide as its widest part so far.

#include <QStyledItemDelegate>

#include <map>
#include <vector>

class QListWidget;

namespace tonvane {

class ReportLineDelegate : public QStyledItemDelegate {
public:
    // Draws the lines of list from now on; the list owns the delegate.
    explicit ReportLineDelegate(QListWidget* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Every line is given the width of the widest line so far, so that a list of uniform
    // item sizes scrolls as far as its widest line.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where each tab-separated part of line begins, from the left end of the line's text.
    std::vector<int> PartOffsets(const QString& line) const;

private:
    void Measure(int first, int last);
    void Forget();
    int Offset(int column) const;
    int Margin() const;

    QListWidget* mList;
    // The width of each column (its widest part followed by a tab, and the gap), by the
    // column numbers of ReportLineDelegate.cpp.
    std::map<int, int> mColumns;
    // For each column, the widest last part of a line (the part no tab follows) that
    // begins there; a last part widens no column.
    std::map<int, int> mTails;
    int mWidest = 0;
};

}  // namespace tonvane
