#include "gui/main/ReportLineDelegate.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace tonvane {

namespace {

const QChar kTab = QLatin1Char('\t');
// Column numbers: the leading parts count from 0, the time and the code come after them.
constexpr int kTimeColumn = 1 << 20;
constexpr int kCodeColumn = kTimeColumn + 1;

int ColumnOf(const QString& part, int position) {
    if (part.startsWith(QLatin1String("T = "))) return kTimeColumn;
    if (part.startsWith(QLatin1String("WM = "))) return kCodeColumn;
    return position;
}

int Gap(const QFontMetrics& metrics) { return 2 * metrics.averageCharWidth(); }

}  // namespace

ReportLineDelegate::ReportLineDelegate(QListWidget* list) : QStyledItemDelegate(list), mList(list) {
    list->setItemDelegate(this);
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QAbstractItemModel* model = list->model();
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { Measure(first, last); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { Forget(); });
}

int ReportLineDelegate::Offset(int column) const {
    int x = 0;
    for (auto it = mColumns.begin(); it != mColumns.end() && it->first < column; ++it) x += it->second;
    return x;
}

void ReportLineDelegate::Measure(int first, int last) {
    const QFontMetrics metrics = mList->fontMetrics();
    const int widestBefore = mWidest;
    for (int row = first; row <= last; ++row) {
        const QListWidgetItem* item = mList->item(row);
        if (!item) continue;
        const QStringList parts = item->text().split(kTab);
        for (int i = 0; i + 1 < parts.size(); ++i) {
            int& width = mColumns[ColumnOf(parts[i], i)];
            width = std::max(width, metrics.horizontalAdvance(parts[i]) + Gap(metrics));
        }
        if (!parts.last().isEmpty()) {
            int& tail = mTails[ColumnOf(parts.last(), parts.size() - 1)];
            tail = std::max(tail, metrics.horizontalAdvance(parts.last()));
        }
    }
    // Columns only grow, so the widest line is found again from the columns and tails.
    mWidest = Offset(kCodeColumn + 1);
    for (const auto& [column, tail] : mTails) mWidest = std::max(mWidest, Offset(column) + tail);
    if (mWidest != widestBefore) emit sizeHintChanged(mList->model()->index(first, 0));
}

void ReportLineDelegate::Forget() {
    mColumns.clear();
    mTails.clear();
    mWidest = 0;
}

int ReportLineDelegate::Margin() const {
    // The text margin the style gives a list item on each side.
    return mList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, mList) + 1;
}

std::vector<int> ReportLineDelegate::PartOffsets(const QString& line) const {
    const QStringList parts = line.split(kTab);
    std::vector<int> offsets;
    for (int i = 0; i < parts.size(); ++i) offsets.push_back(Offset(ColumnOf(parts[i], i)));
    return offsets;
}

QSize ReportLineDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const QSize plain = QStyledItemDelegate::sizeHint(option, index);
    return QSize(mWidest + 2 * Margin(), plain.height());
}

void ReportLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString line = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Background, selection and focus as the style draws them; the text is ours.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    const QPalette::ColorRole role =
        opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
    painter->save();
    painter->setPen(opt.palette.color(group, role));
    painter->setFont(opt.font);
    const QStringList parts = line.split(kTab);
    const std::vector<int> offsets = PartOffsets(line);
    const int left = opt.rect.left() + Margin();
    for (int i = 0; i < parts.size(); ++i) {
        if (parts[i].isEmpty()) continue;
        const QRect cell(left + offsets[std::size_t(i)], opt.rect.top(),
                         opt.fontMetrics.horizontalAdvance(parts[i]) + 1, opt.rect.height());
        painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine |
                                    Qt::TextDontClip, parts[i]);
    }
    painter->restore();
}

}  // namespace tonvane
