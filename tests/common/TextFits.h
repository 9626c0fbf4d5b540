#pragma once
// Whether the texts of a window can be read whole where they are shown: a label, a button, a
// group title, a list item, a table header or a display field whose text is wider (or, wrapped,
// taller) than the room it has, or that lies outside the widget that holds it, is cut. Each check
// returns what is cut, in words; an empty list means everything fits.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextEdit>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

namespace textfits {

inline QString Name(const QWidget* w, const QString& text)
{
    return QStringLiteral("%1 %2 \"%3\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
}

inline bool Shown(const QWidget* w, const QWidget* top)
{
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (p->isHidden())
            return false;
        if (p == top)
            return true;
    }
    return true;
}

// The widget lies inside every widget that holds it, up to the top one or to the viewport of a
// scroll area (which may show any part of what it holds).
inline bool Inside(const QWidget* w, const QWidget* top)
{
    QRect rect = w->rect();
    const QWidget* child = w;
    for (const QWidget* p = w->parentWidget(); p; child = p, p = p->parentWidget()) {
        rect.translate(child->pos());
        if (qobject_cast<const QAbstractScrollArea*>(p->parentWidget()) &&
            p == static_cast<const QAbstractScrollArea*>(p->parentWidget())->viewport())
            return true;
        if (!p->rect().contains(rect))
            return false;
        if (p == top)
            return true;
    }
    return true;
}

inline QString Plain(QString text)
{
    // Mnemonics are not drawn; "&&" is one ampersand.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

inline int Widest(const QFontMetrics& metrics, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    return widest;
}

inline QString LabelCut(const QLabel* label)
{
    if (label->text().isEmpty() || !label->pixmap().isNull())
        return {};
    const QRect room = label->contentsRect();
    if (label->wordWrap()) {
        if (label->heightForWidth(label->width()) > label->height())
            return Name(label, label->text().left(60)) +
                   QStringLiteral(": needs %1 px of height, has %2").arg(label->heightForWidth(label->width())).arg(label->height());
        return {};
    }
    const QSize need = label->minimumSizeHint();
    if (need.width() > label->width() || need.height() > label->height())
        return Name(label, label->text().left(60)) +
               QStringLiteral(": needs %1x%2, has %3x%4").arg(need.width()).arg(need.height()).arg(room.width()).arg(room.height());
    return {};
}

inline QString ButtonCut(const QAbstractButton* button)
{
    const QString text = Plain(button->text());
    if (text.isEmpty())
        return {};
    const QFontMetrics metrics = button->fontMetrics();
    int need = Widest(metrics, text);
    if (!button->icon().isNull())
        need += button->iconSize().width() + 4;
    int room = button->width();
    if (auto* push = qobject_cast<const QPushButton*>(button)) {
        QStyleOptionButton option;
        option.initFrom(push);
        option.rect = push->rect();
        room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width() - 4;
        if (push->menu())
            room -= push->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, push);
    } else if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = button->rect();
        const bool check = qobject_cast<const QCheckBox*>(button);
        room = button->style()
                   ->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, button)
                   .width();
    } else if (auto* tool = qobject_cast<const QToolButton*>(button)) {
        // The style's own measure of the button's text, icon, margins and menu arrow.
        need = tool->sizeHint().width();
        room = tool->width();
    }
    if (need > room)
        return Name(button, text) + QStringLiteral(": needs %1 px, has %2").arg(need).arg(room);
    return {};
}

inline QString GroupTitleCut(const QGroupBox* group)
{
    const QString title = Plain(group->title());
    if (title.isEmpty())
        return {};
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.rect = group->rect();
    option.text = title;
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    if (group->isCheckable())
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    // The style draws the title in a rectangle of its bounding box (spaces at its ends not counted).
    const int need = group->fontMetrics().boundingRect(title).width();
    if (need > label.width() || label.right() > group->width())
        return Name(group, title) + QStringLiteral(": needs %1 px, has %2").arg(need).arg(label.width());
    return {};
}

// A field that shows a value (read only or disabled); what a user types may be longer than its field.
inline QString FieldCut(const QLineEdit* edit)
{
    if (edit->text().isEmpty() || edit->echoMode() != QLineEdit::Normal || (edit->isEnabled() && !edit->isReadOnly()))
        return {};
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->contentsRect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QMargins margins = edit->textMargins();
    // A line edit keeps 2 px free on each side of its text.
    const int room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() -
                     margins.left() - margins.right() - 4;
    const int need = edit->fontMetrics().horizontalAdvance(edit->text());
    if (need > room)
        return Name(edit, edit->text()) + QStringLiteral(": needs %1 px, has %2").arg(need).arg(room);
    return {};
}

inline QStringList ListCut(const QListWidget* list)
{
    QStringList cut;
    const int room = list->viewport()->width();
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        if (item->text().isEmpty())
            continue;
        int need = list->fontMetrics().horizontalAdvance(item->text()) + 8;
        if (!item->icon().isNull())
            need += list->iconSize().width() + 4;
        if (need > room)
            cut << Name(list, item->text()) + QStringLiteral(": needs %1 px, has %2").arg(need).arg(room);
    }
    return cut;
}

// Every title of a table's header is whole, and lies inside the table's visible part unless the
// table scrolls sideways because its columns need the width.
inline QStringList HeaderCut(const QTableView* table)
{
    QStringList cut;
    const QHeaderView* header = table->horizontalHeader();
    if (header->isHidden())
        return cut;
    const int margin = table->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int logical = 0; logical < header->count(); ++logical) {
        if (header->isSectionHidden(logical))
            continue;
        const QString title = table->model()->headerData(logical, Qt::Horizontal).toString();
        const int need = Widest(header->fontMetrics(), title) + 2 * margin;
        const int size = header->sectionSize(logical);
        const int at = header->sectionViewportPosition(logical);
        if (need > size)
            cut << Name(table, title) + QStringLiteral(": header needs %1 px, has %2").arg(need).arg(size);
        else if (!table->horizontalScrollBar()->isVisible() && at + need > header->viewport()->width())
            cut << Name(table, title) + QStringLiteral(": header lies past the visible part");
    }
    return cut;
}

// A sideways scroll bar on a table whose columns, each as wide as its title and values, would
// fit: the bar comes from the set widths, not from the content.
inline QString NeedlessScrollBar(const QTableView* table)
{
    if (!table->horizontalScrollBar()->isVisible())
        return {};
    const QHeaderView* header = table->horizontalHeader();
    int need = 0;
    for (int logical = 0; logical < header->count(); ++logical)
        if (!header->isSectionHidden(logical))
            need += qMax(header->sectionSizeHint(logical), static_cast<const QAbstractItemView*>(table)->sizeHintForColumn(logical));
    if (need <= table->viewport()->width())
        return Name(table, QString()) + QStringLiteral(": scrolls sideways though its columns need %1 px of %2")
                                            .arg(need)
                                            .arg(table->viewport()->width());
    return {};
}

// The texts of a table's cells in sight, each whole in its cell: on one line, or wrapped onto as
// many lines as the row's height holds when the table wraps. Texts as the delegate shows them.
inline QStringList CellCut(const QTableView* table)
{
    QStringList cut;
    const QAbstractItemModel* model = table->model();
    if (!model)
        return cut;
    const QRect sight = table->viewport()->rect();
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const int icon = table->iconSize().isValid() ? table->iconSize().width()
                                                 : table->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, table);
    for (int row = 0; row < model->rowCount(); ++row) {
        if (table->isRowHidden(row))
            continue;
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            const QRect rect = table->visualRect(index);
            if (table->isColumnHidden(column) || !rect.intersects(sight))
                continue;
            QString text = index.data(Qt::DisplayRole).toString();
            if (auto* delegate = qobject_cast<const QStyledItemDelegate*>(table->itemDelegateForIndex(index))) {
                QLocale locale = table->locale();   // as the delegate draws: numbers without group separators
                locale.setNumberOptions(QLocale::OmitGroupSeparator);
                text = delegate->displayText(index.data(Qt::DisplayRole), locale);
            }
            if (text.isEmpty())
                continue;
            const QVariant fontData = index.data(Qt::FontRole);
            const QFontMetrics metrics(fontData.canConvert<QFont>() ? qvariant_cast<QFont>(fontData) : table->font());
            int room = rect.width() - 2 * margin;
            if (!index.data(Qt::DecorationRole).isNull())
                room -= icon + margin;
            // On one line when it fits (as the style lays it out), else wrapped when the table wraps.
            const int wide = Widest(metrics, text);
            QSize need(wide, metrics.height() * int(text.count(QLatin1Char('\n')) + 1));
            if (wide > room && table->wordWrap())
                need = metrics.boundingRect(QRect(0, 0, qMax(1, room), 100000), Qt::TextWordWrap, text).size();
            if (need.width() > room || need.height() > rect.height())
                cut << Name(table, text.left(60)) +
                           QStringLiteral(": cell %1,%2 needs %3x%4, has %5x%6")
                               .arg(row).arg(column).arg(need.width()).arg(need.height()).arg(room).arg(rect.height());
        }
    }
    return cut;
}

// Every text of the widget and of the widgets it holds (only those shown) that is cut.
inline QStringList CutTexts(const QWidget* top)
{
    QStringList cut;
    QList<const QWidget*> all{top};
    for (const QWidget* w : top->findChildren<QWidget*>())
        all << w;
    for (const QWidget* w : all) {
        if (!Shown(w, top) || w->width() <= 0)
            continue;
        QStringList found;
        if (auto* label = qobject_cast<const QLabel*>(w))
            found << LabelCut(label);
        else if (auto* button = qobject_cast<const QAbstractButton*>(w))
            found << ButtonCut(button);
        else if (auto* group = qobject_cast<const QGroupBox*>(w))
            found << GroupTitleCut(group);
        else if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
            // The editors of spin boxes and combo boxes hold what the user types.
            if (!qobject_cast<const QAbstractSpinBox*>(w->parentWidget()) && !w->parentWidget()->inherits("QComboBox"))
                found << FieldCut(edit);
        } else if (auto* list = qobject_cast<const QListWidget*>(w))
            found << ListCut(list);
        else if (auto* table = qobject_cast<const QTableView*>(w))
            found << HeaderCut(table) << NeedlessScrollBar(table) << CellCut(table);
        else if (qobject_cast<const QToolBar*>(w) || qobject_cast<const QTabBar*>(w)) {
            // A tool bar that keeps some of its buttons behind its extension arrow, tabs that
            // scroll behind arrows.
            for (const QToolButton* more : w->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
                if (more->isVisible() && (more->objectName() == QLatin1String("qt_toolbar_ext_button") ||
                                          qobject_cast<const QTabBar*>(w)))
                    found << Name(w, QString()) + QStringLiteral(": hides part of what it holds behind an arrow");
            found.removeDuplicates();
        }
        found.removeAll(QString());
        const bool hasText = (qobject_cast<const QLabel*>(w) && !static_cast<const QLabel*>(w)->text().isEmpty()) ||
                             (qobject_cast<const QAbstractButton*>(w) && !static_cast<const QAbstractButton*>(w)->text().isEmpty());
        if (hasText && !Inside(w, top))
            found << Name(w, qobject_cast<const QLabel*>(w) ? static_cast<const QLabel*>(w)->text().left(60)
                                                             : static_cast<const QAbstractButton*>(w)->text()) +
                         QStringLiteral(": lies outside what holds it");
        cut << found;
    }
    return cut;
}

// The form-like scroll areas (not the lists, tables and text views, which scroll their data)
// that scroll sideways, or scroll though what they hold would fit.
inline QStringList ScrolledForms(const QWidget* top)
{
    QStringList shown;
    for (const QScrollArea* area : top->findChildren<QScrollArea*>()) {
        if (!Shown(area, top) || !area->widget())
            continue;
        if (area->horizontalScrollBar()->isVisible())
            shown << Name(area, QString()) + QStringLiteral(": scrolls sideways");
        const QWidget* inner = area->widget();
        const int width = area->viewport()->width();
        const int need = inner->hasHeightForWidth() ? inner->heightForWidth(width) : inner->minimumSizeHint().height();
        if (area->verticalScrollBar()->isVisible() && need <= area->viewport()->height())
            shown << Name(area, QString()) + QStringLiteral(": scrolls though %1 px of %2 would do").arg(need).arg(area->viewport()->height());
    }
    return shown;
}

// Text views (help, descriptions) that scroll while the page leaves empty room under them: the
// text could have had that height and been read without scrolling.
inline QStringList CrampedTexts(const QWidget* top)
{
    QStringList cramped;
    for (const QTextEdit* view : top->findChildren<QTextEdit*>()) {
        if (!Shown(view, top) || !view->isReadOnly() || !view->verticalScrollBar()->isVisible())
            continue;
        const QRect at(view->mapTo(top, QPoint(0, 0)), view->size());
        // Free height under the view: down to the page's bottom or to the first widget shown under it.
        int free = top->height() - at.bottom() - 1;
        for (const QWidget* w : top->findChildren<QWidget*>()) {
            if (!Shown(w, top) || w == view || view->isAncestorOf(w) || w->isAncestorOf(view))
                continue;
            const QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
            if (r.top() > at.bottom() && r.left() < at.right() && r.right() > at.left())
                free = qMin(free, r.top() - at.bottom() - 1);
        }
        if (free > 3 * view->fontMetrics().height())
            cramped << Name(view, QString()) + QStringLiteral(": scrolls with %1 px free under it").arg(free);
    }
    return cramped;
}

} // namespace textfits
