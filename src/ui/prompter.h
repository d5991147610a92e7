#pragma once
// Every message box, question and file or folder chooser of the wizard goes through one
// Prompter, so that tests can answer them without a screen.

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace lazarine::ui {

// The caption of every page and message box.
inline constexpr const char* kApplicationTitle = "Quarnel Lazarine v22.0";

class Prompter {
public:
    enum class Icon { None, Information, Question };
    // The button that Enter presses in a question.
    enum class Default { Yes, No };

    virtual ~Prompter() = default;
    // A modal message with an OK button.
    virtual void message(QWidget* parent, const QString& text, Icon icon = Icon::Information) = 0;
    // A warning titled `title`: `text` first, then the `details` (perhaps many lines)
    // where they cannot push the box off the screen.
    virtual void warning(QWidget* parent, const QString& title, const QString& text,
                         const QString& details) {
        (void)title;
        message(parent, details.isEmpty() ? text : text + "\n" + details, Icon::Information);
    }
    // A Yes/No question; true for Yes. A question whose Yes loses what is on screen has
    // No as its default.
    virtual bool ask(QWidget* parent, const QString& text, Icon icon = Icon::Question,
                     Default preset = Default::Yes) = 0;
    // A folder of the file system, or an empty string when the user cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& title,
                                 const QString& startFolder) = 0;
    // An existing file, or an empty string when the user cancelled.
    virtual QString chooseFile(QWidget* parent, const QString& title) = 0;
    // The names shown as `names`, each editable, under `text`: the names as the user left
    // them, or nothing when the user cancelled.
    virtual std::optional<QStringList> editNames(QWidget* parent, const QString& text,
                                                 const QStringList& names) {
        (void)parent;
        (void)text;
        (void)names;
        return std::nullopt;
    }
    // A file to create or replace (the system asks before replacing), or an empty string
    // when the user cancelled.
    virtual QString chooseNewFile(QWidget* parent, const QString& title) {
        (void)parent;
        (void)title;
        return {};
    }
};

// The real dialogs.
class DialogPrompter final : public Prompter {
public:
    void message(QWidget* parent, const QString& text, Icon icon) override;
    void warning(QWidget* parent, const QString& title, const QString& text,
                 const QString& details) override;
    bool ask(QWidget* parent, const QString& text, Icon icon = Icon::Question,
             Default preset = Default::Yes) override;
    QString chooseFolder(QWidget* parent, const QString& title,
                         const QString& startFolder) override;
    QString chooseFile(QWidget* parent, const QString& title) override;
    QString chooseNewFile(QWidget* parent, const QString& title) override;
    std::optional<QStringList> editNames(QWidget* parent, const QString& text,
                                         const QStringList& names) override;
};

}  // namespace lazarine::ui
