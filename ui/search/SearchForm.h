#pragma once

#include <QWidget>

// The search tab.
class SearchForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SearchForm)

public:
    explicit SearchForm(QWidget* ip_parent);
    ~SearchForm() override;

    void Init();
};

// The one SearchForm, null while none exists.
extern SearchForm* searchForm;
