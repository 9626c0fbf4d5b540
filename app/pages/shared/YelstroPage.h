#pragma once
// One page of the main window's page stack. A page is reached from its action; the frame shows
// it and then calls Execute(), where the page does what its action does (reading the controller
// and filling itself). The other virtuals are the frame's moments a page may take part in.
#include <QWidget>

#include "app/pages/shared/PageContext.h"

class QLabel;
class QVBoxLayout;

class TYelstroPage : public QWidget {
    Q_OBJECT
public:
    // objectName is the page's name ("TabPID"); caption is the page's own caption ("" for pages
    // that show none); title is what a page without content shows.
    TYelstroPage(TPageContext& context, const QString& objectName, const QString& caption, int helpContext,
                 const QString& title, QWidget* parent = nullptr);

    QString Caption() const { return windowTitle(); }
    int HelpContext() const { return helpContext_; }

    // The page action's work after the frame has shown the page.
    virtual void Execute() {}
    // The frame's creation reached the step that prepares this page.
    virtual void CreateStep() {}
    // Edits in the page's grids are to be posted now.
    virtual void PostPendingEdits() {}
    // The displayed temperatures move by delta (new offset minus the one last shown).
    virtual void ShiftTemperatures(double delta) { Q_UNUSED(delta); }
    // The unit changed while a controller is connected; labels follow TemperatureOffset.
    virtual void UnitLabelsChanged() {}
    // The main window is closing, first step, while the ports are still open: the page's
    // background work is cancelled and joined, and what it had still queued for the page is
    // dropped. After it no worker of the page uses the controller object or a port.
    virtual void StopWork() {}
    // The main window is closing, after the ports were closed: stop timers and telemetry, free
    // what the page holds.
    virtual void Shutdown() {}

protected:
    TPageContext& Context() { return context_; }
    QVBoxLayout* PageLayout() { return layout_; }

private:
    TPageContext& context_;
    int helpContext_;
    QVBoxLayout* layout_;
    QLabel* title_;
};
