#pragma once
// Context help. The help file is opened with the desktop's handler for it (a CHM viewer where
// one is installed); the context number of the request is kept so that a viewer that can take
// it, or a later help format, can jump there. A missing file or viewer is not an error.
#include <QString>

class QWidget;

class HelpLayer {
public:
    void SetHelpFile(const QString& path) { helpFile_ = path; }
    QString HelpFile() const { return helpFile_; }

    // Shows the help at a context; returns a non-zero handle when a help window was opened,
    // 0 otherwise. The owner is where a help window would belong.
    quintptr ShowContext(int context, QWidget* owner);
    int LastContext() const { return lastContext_; }
    // Forgets every help window this run opened (an outside viewer closes on its own).
    void CloseAll() { openedCount_ = 0; }
    int OpenedCount() const { return openedCount_; }

    static HelpLayer& Instance();

private:
    QString helpFile_;
    int lastContext_ = 0;
    int openedCount_ = 0;
};
