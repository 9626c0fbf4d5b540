#pragma once
// The script folder's file handling behind the terminal page's file list and tool bar:
// choosing (upgrade, then open), deleting, creating and converting script files. Questions
// and messages go through the prompter; the page only shows the result.
#include <QString>
#include <QStringList>

class Prompter;
class QWidget;
class TScriptModel;

class TScriptFiles {
public:
    TScriptFiles(TScriptModel& model, Prompter& prompts, QWidget* parent = nullptr);

    void SetFolder(const QString& folder) { folder_ = folder; }
    QString Folder() const { return folder_; }
    QString PathOf(const QString& name) const;
    // The folder's "*.csv" files, by name.
    QStringList List() const;

    // FileListCSVChange: a file that no longer exists opens nothing; a file in neither script
    // form is refused with a message and stays untouched; the previous script stays open then.
    bool Choose(const QString& name);
    // BtnDeleteClick: true when the file was deleted (the caller lists the folder again).
    bool Delete(const QString& name);
    // Createemptyfile1Click: the new file's name, "" when none was made.
    QString CreateEmpty();
    // Convertoldformatfileinitonewcsvfile1Click: the script's file name, "" when none was made.
    QString ConvertOld();

private:
    void Tell(const QString& text);
    TScriptModel& model_;
    Prompter& prompts_;
    QWidget* parent_;
    QString folder_;
};
