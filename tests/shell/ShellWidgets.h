#pragma once

#include "shell/MainWindow.h"
#include "shell/OptionsForm.h"
#include "ui_MainWindow.h"
#include "ui_OptionsForm.h"

// The main window's widgets and its Options page's, reached by name as one set, as the tests reach
// them: the page is a form of its own inside the window.
struct ShellWidgets final : Ui_MainWindow, Ui_OptionsForm
{
    explicit ShellWidgets(const MainWindow& i_window)
        : ShellWidgets(*i_window.Ui())
    {}
    explicit ShellWidgets(const Ui_MainWindow& i_window)
        : Ui_MainWindow(i_window)
        , Ui_OptionsForm(*i_window.optionsTab->Ui())
    {}
};
