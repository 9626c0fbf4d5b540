#pragma once
// The side panel of action groups ("KR7700" and "Advanced"): each group a title and a list of
// its actions; a click runs the action; a disabled action's item is greyed.
#include <QWidget>
#include <vector>

class QAction;
class QListWidget;
class QListWidgetItem;
class QVBoxLayout;

class TGroupBar : public QWidget {
    Q_OBJECT
public:
    explicit TGroupBar(QWidget* parent = nullptr);

    int AddGroup(const QString& title, int helpContext);
    void AddItem(int group, QAction* action);
    void AddSeparator(int group);

    int GroupCount() const { return static_cast<int>(groups_.size()); }
    QString GroupTitle(int group) const;
    // The group holding the action, -1 when none does.
    int GroupOf(const QAction* action) const;
    // The action of the selected item of a group, null when nothing is selected there.
    QAction* SelectedAction(int group) const;
    void ClearSelection(int group);
    void SelectAction(const QAction* action);
    void SelectFirst(int group);
    // The actions of a group in order, separators as null.
    std::vector<QAction*> Items(int group) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Group {
        QListWidget* list;
        std::vector<QAction*> actions;   // per row; null for separators
    };
    void Refresh(QAction* action);
    static void FitHeight(QListWidget* list);
    void FitWidth();
    std::vector<Group> groups_;
    QVBoxLayout* layout_;
};
