/*
 * A vertical panel of action groups, each a bold header label above a list widget whose rows
 * mirror the actions added to it. A parallel vector per group holds each row's action, with null
 * for separators, so a row index maps straight to its action for clicks, selection and refresh.
 * Each action's changed signal refreshes its item's text and enabled state. Every addition
 * recomputes the list's fixed height and the bar's minimum width, so all captions show without
 * scrolling.
 */
#include "app/GroupBar.h"

#include <QAction>
#include <QLabel>
#include <QEvent>
#include <QListWidget>
#include <QVBoxLayout>

namespace {
// Row height of a separator, in pixels.
constexpr int kSeparatorHeight = 6;
// Around an item's icon and text: the item's margins and the gap between icon and text.
constexpr int kItemPadding = 16;
}

TGroupBar::TGroupBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlGroupBar"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(2, 2, 2, 2);
    layout_->setSpacing(2);
}

int TGroupBar::AddGroup(const QString& title, int helpContext)
{
    auto* header = new QLabel(title, this);
    header->setObjectName(QStringLiteral("grp") + title);
    // HelpContext is stored as a dynamic property on both the header and the list.
    header->setProperty("HelpContext", helpContext);
    header->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; padding: 4px; background: palette(mid); color: palette(bright-text); }"));
    auto* list = new QListWidget(this);
    list->setObjectName(QStringLiteral("lst") + title);
    list->setProperty("HelpContext", helpContext);
    list->setIconSize(QSize(20, 20));
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideRight);
    list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Groups are stacked open, one under the other; the space below the last stays empty.
    if (!groups_.empty())
        delete layout_->takeAt(layout_->count() - 1);
    layout_->addWidget(header);
    layout_->addWidget(list);
    layout_->addStretch(1);
    // The click handler captures the index rather than a reference, because push_back may move the
    // Group elements.
    const int index = static_cast<int>(groups_.size());
    groups_.push_back({list, {}});
    connect(list, &QListWidget::itemClicked, this, [this, index](QListWidgetItem* item) {
        // Separator rows hold null and disabled items carry no flags, so neither triggers
        // anything.
        const int row = groups_[index].list->row(item);
        QAction* action = groups_[index].actions[static_cast<size_t>(row)];
        if (action && action->isEnabled())
            action->trigger();
    });
    return index;
}

void TGroupBar::AddItem(int group, QAction* action)
{
    Group& g = groups_.at(static_cast<size_t>(group));
    // Mnemonic ampersands are dropped from the item text, so "&Terminal" shows as "Terminal".
    auto* item = new QListWidgetItem(action->icon(), action->text().remove(QLatin1Char('&')), g.list);
    item->setToolTip(action->toolTip());
    g.actions.push_back(action);
    FitHeight(g.list);
    Refresh(action);
    FitWidth();
    // Later changes to the action's text or enabled state reach the item through Refresh.
    connect(action, &QAction::changed, this, [this, action] { Refresh(action); });
}

void TGroupBar::AddSeparator(int group)
{
    Group& g = groups_.at(static_cast<size_t>(group));
    auto* item = new QListWidgetItem(g.list);
    // No flags: the separator can be neither selected nor clicked into an action.
    item->setFlags(Qt::NoItemFlags);
    item->setSizeHint(QSize(1, kSeparatorHeight));
    g.actions.push_back(nullptr);
    FitHeight(g.list);
}

QString TGroupBar::GroupTitle(int group) const
{
    const QString name = groups_.at(static_cast<size_t>(group)).list->objectName();
    // The title is the list's object name without its "lst" prefix, which gives back the title
    // passed to AddGroup.
    return name.mid(3);
}

int TGroupBar::GroupOf(const QAction* action) const
{
    // Null entries are skipped, so a null action never matches a separator row.
    for (size_t g = 0; g < groups_.size(); ++g)
        for (QAction* a : groups_[g].actions)
            if (a && a == action)
                return static_cast<int>(g);
    return -1;
}

QAction* TGroupBar::SelectedAction(int group) const
{
    const Group& g = groups_.at(static_cast<size_t>(group));
    const QList<QListWidgetItem*> selected = g.list->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    // The row of the first selected item indexes the group's action vector directly.
    return g.actions[static_cast<size_t>(g.list->row(selected.first()))];
}

void TGroupBar::ClearSelection(int group)
{
    // Groups out of range are ignored here, while the accessors using at throw std::out_of_range.
    if (group >= 0 && group < GroupCount()) {
        groups_[static_cast<size_t>(group)].list->clearSelection();
        groups_[static_cast<size_t>(group)].list->setCurrentItem(nullptr);
    }
}

void TGroupBar::SelectAction(const QAction* action)
{
    const int group = GroupOf(action);
    if (group < 0)
        return;
    const Group& g = groups_[static_cast<size_t>(group)];
    for (size_t row = 0; row < g.actions.size(); ++row)
        if (g.actions[row] == action) {
            g.list->setCurrentRow(static_cast<int>(row));
            return;
        }
}

void TGroupBar::SelectFirst(int group)
{
    const Group& g = groups_.at(static_cast<size_t>(group));
    // Selects the first row holding an action, skipping separators; a group with only separators
    // gets no selection.
    for (size_t row = 0; row < g.actions.size(); ++row)
        if (g.actions[row]) {
            g.list->setCurrentRow(static_cast<int>(row));
            return;
        }
}

std::vector<QAction*> TGroupBar::Items(int group) const
{
    return groups_.at(static_cast<size_t>(group)).actions;
}

void TGroupBar::FitHeight(QListWidget* list)
{
    // Sums every row's hint plus the frame. Two 24-pixel rows, a 6-pixel separator and a 1-pixel
    // frame give 2 + 48 + 6 = 56.
    int height = 2 * list->frameWidth();
    for (int row = 0; row < list->count(); ++row)
        height += list->sizeHintForRow(row);
    // Always whole: a list that scrolls hides captions, and the bar's width has no room for a
    // scroll bar.
    list->setMinimumHeight(height);
    list->setMaximumHeight(height);
}

void TGroupBar::Refresh(QAction* action)
{
    for (Group& g : groups_)
        for (size_t row = 0; row < g.actions.size(); ++row)
            if (g.actions[row] == action) {
                QListWidgetItem* item = g.list->item(static_cast<int>(row));
                item->setText(action->text().remove(QLatin1Char('&')));
                // A disabled action's item is neither enabled nor selectable, which greys it and
                // keeps clicks from triggering it.
                item->setFlags(action->isEnabled() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags);
            }
    FitWidth();
}

void TGroupBar::FitWidth()
{
    // The captions are the way to the pages: the bar is never narrower than the longest one at
    // the font in use.
    int widest = 0;
    for (Group& g : groups_) {
        // Each item needs its icon width, text advance and kItemPadding, and the larger of that
        // and the list's own hint is used. A 20-pixel icon with 100-pixel text needs 136.
        int items = g.list->sizeHintForColumn(0);
        for (int row = 0; row < g.list->count(); ++row) {
            const QListWidgetItem* item = g.list->item(row);
            items = qMax(items, g.list->iconSize().width() + g.list->fontMetrics().horizontalAdvance(item->text()) +
                                    kItemPadding);
        }
        const int list = items + 2 * g.list->frameWidth();
        widest = qMax(widest, list);
    }
    // Header labels count too, so a long group title also widens the bar.
    for (QLabel* header : findChildren<QLabel*>())
        widest = qMax(widest, header->sizeHint().width());
    const QMargins margins = layout_->contentsMargins();
    setMinimumWidth(widest + margins.left() + margins.right());
}

void TGroupBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Text widths depend on font and style, so a change to either re-measures the bar.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        FitWidth();
}
