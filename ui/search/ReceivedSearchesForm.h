#pragma once

#include <QString>
#include <QWidget>

class Ui_ReceivedSearchesForm;

// The "Received Searches" page of the Search tab: other users' searches as the local shares
// processed them, newest first, at most kMaximumRows, with "Match" where results were sent. The
// user can pause the list; searches arriving meanwhile are dropped. One instance,
// receivedSearchesForm.
class ReceivedSearchesForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ReceivedSearchesForm)

public:
    static constexpr int kMaximumRows = 500;
    static constexpr char kActionSet[] = "received_searches";
    static constexpr char kPauseAction[] = "pause_unpause";

    explicit ReceivedSearchesForm(QWidget* ip_parent);
    ~ReceivedSearchesForm() override;

    // Once, after the context tool bar exists.
    void Init();

    Ui_ReceivedSearchesForm* Ui() const { return mp_ui; }
    bool IsPaused() const { return m_paused; }

public slots:
    void OnSearchProcessed(QString i_search, bool i_match);
    void OnActionTriggered(QWidget* ip_widget, QString i_action);

private:
    Ui_ReceivedSearchesForm* mp_ui = nullptr;
    bool m_paused = false;
};

// The one ReceivedSearchesForm, null while none exists.
extern ReceivedSearchesForm* receivedSearchesForm;
