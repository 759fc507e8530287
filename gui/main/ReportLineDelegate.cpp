#include "gui/main/ReportLineDelegate.h"

#include <QApplication>
#include <QEvent>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tonvane {

namespace {

const QChar kTab = QLatin1Char('\t');

// What a part of a line is, from its text and its place in the line. A lead is the first
// part after any time stamp; an event lead is one that a marker follows.
enum class Kind { Stamp, Lead, EventLead, Marker, Time, Code, Other };

struct Part {
    int start = 0;
    int length = 0;
    Kind kind = Kind::Other;
    int width = 0;  // as drawn
    int usual = 0;  // the room it takes in a row: its width, or more for its column
    int slot = 0;   // from the part's start to where the next part may start
};

bool IsStamp(const QStringRef& text) {
    static const QRegularExpression stamp(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\]$)"));
    return stamp.match(text).hasMatch();
}

// The width of the usual values of a part's column, so that the lines of one kind keep
// their columns whatever their numbers are: the lines write numbers with six
// significant digits, counts and codes have a few digits, and an event's marker is one of three
// words after its label.
int UsualWidth(const QString& text, Kind kind, const QFontMetrics& metrics) {
    switch (kind) {
    case Kind::Time: return metrics.horizontalAdvance(QStringLiteral("T = 0000.00s"));
    case Kind::Code: return metrics.horizontalAdvance(QStringLiteral("WM = 000"));
    case Kind::Lead:
    case Kind::EventLead: {
        // A number after the last "= ", perhaps with a unit: "B = 13", "... T = 2.5s".
        const int equals = text.lastIndexOf(QLatin1String("= "));
        if (equals < 0) return 0;
        int unit = text.size();
        while (unit > equals + 2 && text.at(unit - 1).isLetter()) --unit;
        if (unit == equals + 2) return 0;
        // An event's value is a measure, whole or not, and its marker column stays put.
        const QStringRef number = text.midRef(equals + 2, unit - equals - 2);
        const bool whole = kind == Kind::Lead && !number.contains(QLatin1Char('.')) &&
                           !number.contains(QLatin1Char('e'));
        return metrics.horizontalAdvance(text.left(equals + 2) +
                                         QLatin1String(whole ? "0000" : "0000.00") +
                                         text.mid(unit));
    }
    case Kind::Marker: {
        QString label = text;
        for (const char* word : {" SYNC", " RESYNC", " DESYNC"}) {
            if (label.endsWith(QLatin1String(word))) {
                label.chop(int(std::strlen(word)));
                break;
            }
        }
        return std::max(metrics.horizontalAdvance(label + QLatin1String(" RESYNC")),
                        metrics.horizontalAdvance(label + QLatin1String(" DESYNC")));
    }
    default: return 0;
    }
}

std::vector<Part> PartsOf(const QString& line, const QFontMetrics& metrics, int gap) {
    std::vector<Part> parts;
    int start = 0;
    for (const QStringRef& text : line.splitRef(kTab)) {
        if (!text.isEmpty()) parts.push_back({start, text.size()});
        start += text.size() + 1;
    }
    std::size_t first = 0;
    if (parts.size() > 1 && IsStamp(line.midRef(parts[0].start, parts[0].length))) {
        parts[0].kind = Kind::Stamp;
        first = 1;
    }
    for (std::size_t k = first; k < parts.size(); ++k) {
        const QStringRef text = line.midRef(parts[k].start, parts[k].length);
        if (text.startsWith(QLatin1String("T = "))) parts[k].kind = Kind::Time;
        else if (text.startsWith(QLatin1String("WM = "))) parts[k].kind = Kind::Code;
        else if (k == first) parts[k].kind = Kind::Lead;
        else if (k == first + 1 && k + 1 < parts.size()) {
            parts[k].kind = Kind::Marker;
            if (parts[first].kind == Kind::Lead) parts[first].kind = Kind::EventLead;
        }
    }
    for (Part& part : parts) {
        const QString text = line.mid(part.start, part.length);
        part.width = metrics.horizontalAdvance(text);
        part.usual = std::max(part.width, UsualWidth(text, part.kind, metrics));
        part.slot = part.usual + gap;
    }
    return parts;
}

// Lays out the parts of a line in rows `width` pixels wide, the rows after the first
// beginning at indent. The parts stand in a row from left to right, each in its column; a
// part that does not fit after the others starts a new row. The time goes to the new row
// with its code when the two fit there together. A part too long for any row, such as a
// message with a long path, is wrapped at its spaces, or anywhere in a word longer than a
// row.
ReportLineDelegate::LineLayout LayParts(const QString& line, const std::vector<Part>& parts,
                                        const QFont& font, int width, int indent, int gap) {
    ReportLineDelegate::LineLayout layout;
    int row = 0;
    int x = 0;
    auto rowStart = [&] { return row == 0 ? 0 : indent; };
    auto newRow = [&] {
        ++row;
        x = indent;
    };
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const Part& part = parts[k];
        if (part.kind == Kind::Time && k + 1 < parts.size() && parts[k + 1].kind == Kind::Code) {
            const int together = part.slot + parts[k + 1].usual;
            if (x > rowStart() && x + together > width && indent + together <= width) newRow();
        }
        if (x > rowStart() && x + part.usual > width) newRow();
        if (x + part.width <= width) {
            layout.pieces.push_back({row, x, part.start, part.length});
            x += part.slot;
            continue;
        }
        const QString text = line.mid(part.start, part.length);
        QTextLayout wrapped(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        wrapped.setTextOption(option);
        wrapped.beginLayout();
        int end = x;
        for (bool firstRow = true;; firstRow = false) {
            QTextLine textLine = wrapped.createLine();
            if (!textLine.isValid()) break;
            if (!firstRow) newRow();
            textLine.setLineWidth(std::max(1, width - x));
            int length = textLine.textLength();
            // The spaces at a break are not drawn.
            while (length > 0 && text.at(textLine.textStart() + length - 1).isSpace()) --length;
            if (length > 0)
                layout.pieces.push_back({row, x, part.start + textLine.textStart(), length});
            end = x + int(std::ceil(textLine.naturalTextWidth()));
        }
        wrapped.endLayout();
        x = end + gap;
    }
    layout.rows = row + 1;
    return layout;
}

// The rows after the first begin under the line's second column, so that its first (the
// time stamp, or the value) stands out as the line's head; or, where that takes more
// rows, a little way in from the left, which a message always does.
ReportLineDelegate::LineLayout Lay(const QString& line, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    const int gap = metrics.averageCharWidth() * 3 / 2;
    const std::vector<Part> parts = PartsOf(line, metrics, gap);
    ReportLineDelegate::LineLayout hanging = LayParts(line, parts, font, width, gap, gap);
    if (parts.size() < 2 || parts[0].slot <= gap) return hanging;
    ReportLineDelegate::LineLayout underSecond =
        LayParts(line, parts, font, width, parts[0].slot, gap);
    return underSecond.rows <= hanging.rows ? underSecond : hanging;
}

}  // namespace

ReportLineDelegate::ReportLineDelegate(QListWidget* list) : QStyledItemDelegate(list), mList(list) {
    list->setItemDelegate(this);
    // Rows differ in height, and every line fits the width: nothing to scroll sideways.
    list->setUniformItemSizes(false);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setAlternatingRowColors(true);
    mViewport = list->viewport();
    mViewport->installEventFilter(this);
}

bool ReportLineDelegate::eventFilter(QObject* watched, QEvent* event) {
    // A list lays its rows out again only when it grows or shrinks in height; a new width
    // gives the lines new rows.
    // The viewport is known by its address: it also sends events while the list is
    // being destroyed, when the list must not be asked for it.
    if (event->type() == QEvent::Resize && watched == mViewport) {
        mTextWidth = -1;
        if (TextWidth() != mLayoutWidth) mList->doItemsLayout();
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

// The list asks for the size of every row whenever a line comes or goes, so the width and
// the margins are found once for each size of the list.
int ReportLineDelegate::TextWidth() const {
    if (mTextWidth >= 0) return mTextWidth;
    // The text margin the style gives a list item on each side.
    mMargin = mList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, mList) + 1;
    int width = mList->viewport()->width();
    // Room for the vertical scroll bar is kept while there is none yet, so the lines keep
    // their rows when the list fills up.
    const QScrollBar* bar = mList->verticalScrollBar();
    if (!bar->isVisibleTo(mList) && mList->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
        !mList->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar))
        width -= bar->sizeHint().width();
    // A list squeezed narrower than a few words draws beyond its edge rather than one
    // character a row.
    mTextWidth = std::max(width - 2 * mMargin, 10 * mList->fontMetrics().averageCharWidth());
    return mTextWidth;
}

const ReportLineDelegate::LineLayout& ReportLineDelegate::LayoutOf(const QString& line) const {
    const int width = TextWidth();
    const QFont& font = mList->font();
    if (width != mLayoutWidth || font != mLayoutFont) {
        mLayouts.clear();
        if (font != mLayoutFont) mRowHeight = -1;
        mLayoutWidth = width;
        mLayoutFont = font;
    } else if (mLayouts.size() > std::max(1024, 4 * mList->count())) {
        // Only the lines still in the list are kept, so no line is laid out again.
        QHash<QString, LineLayout> kept;
        for (int row = 0; row < mList->count(); ++row) {
            const QString text = mList->item(row)->text();
            const auto old = mLayouts.constFind(text);
            if (old != mLayouts.constEnd()) kept.insert(text, *old);
        }
        mLayouts.swap(kept);
    }
    auto found = mLayouts.find(line);
    if (found == mLayouts.end()) found = mLayouts.insert(line, Lay(line, font, width));
    return *found;
}

int ReportLineDelegate::RowHeight(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    if (mRowHeight < 0) {
        // The height the style gives a one-row item of this font.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text = QStringLiteral("0");
        opt.features &= ~QStyleOptionViewItem::WrapText;
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        mRowHeight =
            style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget).height();
        const QFontMetrics metrics(mLayoutFont);
        mRowStep = std::max(metrics.height(), metrics.lineSpacing());
    }
    return mRowHeight;
}

QSize ReportLineDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const LineLayout& layout = LayoutOf(index.data(Qt::DisplayRole).toString());
    const int height = RowHeight(option, index) + (layout.rows - 1) * mRowStep;
    return QSize(mLayoutWidth + 2 * mMargin, height);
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
    const QFontMetrics& metrics = opt.fontMetrics;
    const LineLayout& layout = LayoutOf(line);
    const int left = opt.rect.left() + mMargin;
    const int top = opt.rect.top() + (RowHeight(option, index) - metrics.height()) / 2;
    for (const Piece& piece : layout.pieces) {
        const QString text = line.mid(piece.start, piece.length);
        const QRect cell(left + piece.x, top + piece.row * mRowStep,
                         metrics.horizontalAdvance(text) + 1, metrics.height());
        painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine |
                                    Qt::TextDontClip, text);
    }
    painter->restore();
}

}  // namespace tonvane
