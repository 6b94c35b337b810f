// Every modal message box of a window program goes through one presenter, so
// tests can answer them without a display.
#pragma once

#include <QString>
#include <QStringList>

namespace lumbrel {

class IMessagePresenter {
public:
    virtual ~IMessagePresenter() = default;
    // A plain message with an OK button.
    virtual void ShowMessage(const QString& text) = 0;
    // The text of a failure, with an OK button.
    virtual void ShowError(const QString& text) = 0;
    // A failure that may be retried: true for "Reintentar", false for the
    // way out, whose caption is giveUp ("Cerrar sin guardar").
    virtual bool AskRetry(const QString& text, const QString& giveUp) = 0;
    // A question with buttons of its own, the first the default: the index
    // of the button chosen, or escape when the box is closed without one.
    virtual int Ask(const QString& text, const QStringList& buttons, int escape) = 0;
};

// Real message boxes over the active window, titled with the application's name.
class TMessageBoxPresenter : public IMessagePresenter {
public:
    void ShowMessage(const QString& text) override;
    void ShowError(const QString& text) override;
    bool AskRetry(const QString& text, const QString& giveUp) override;
    int Ask(const QString& text, const QStringList& buttons, int escape) override;
};

// The presenter in use; message boxes unless another one was set.
IMessagePresenter& MessagePresenter();
// nullptr goes back to message boxes. The caller keeps ownership.
void SetMessagePresenter(IMessagePresenter* presenter);

} // namespace lumbrel
