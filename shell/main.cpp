#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication l_application(argc, argv);
    QMainWindow l_window;
    l_window.setWindowTitle("Quillfen");
    l_window.show();
    return l_application.exec();
}
