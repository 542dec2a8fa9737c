#pragma once

#include "store/graph/ItemPtr.h"

#include <QList>
#include <QObject>
#include <QString>

#include <string>
#include <vector>

class QSplitter;
class QTreeWidget;
class ResizableWindow;

// Remembers, from run to run, where a window was and how large, how wide the
// user made the columns of tree views and how the user divided splitters. A
// view registers a widget under a name, after giving it its default sizes;
// what is stored under the name is restored, and from then on every change
// the user makes is recorded and applied at once to the other widgets of the
// same name. Default sizes are never recorded: they follow the font and the
// window, and a recorded one would stay as a choice. The records are store
// items saved with the data file.
class SizeManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SizeManager)

public:
    // Larger recorded sizes are taken for damage and restore nothing.
    static constexpr int MaximumRestoredSize = 32767;

    explicit SizeManager(QObject* ip_parent = nullptr);
    ~SizeManager() override;

    // The types saved with the data file, in the order they are registered.
    static std::vector<std::string> SavedTypeNames();

    void RegisterResizableWindow(const QString& i_name, ResizableWindow* ip_window);
    // The tree's present widths are its defaults. A recorded width equal to
    // its column's default, or to the column's entry in i_formerDefaults (the
    // widths older builds recorded without the user choosing them), is no
    // choice: it is dropped. The header gets the "Fit columns" menu.
    void RegisterTreeWidget(const QString& i_name, QTreeWidget* ip_tree, const QList<int>& i_formerDefaults = {});
    // True when sizes the user chose were restored; otherwise the splitter
    // keeps the sizes its view gave it.
    bool RegisterSplitter(const QString& i_name, QSplitter* ip_splitter);
    // Whether sizes the user chose are recorded under the name.
    bool IsSplitterRecorded(const QString& i_name) const;

public slots:
    void OnWindowMoved(int i_x, int i_y);
    void OnWindowResized(int i_width, int i_height);
    void OnTreeColumnResizedMoved(int i_index, int i_newSize, int i_oldSize);
    void OnTreeColumnsFitted();
    void OnTreeDestroyed(QObject* ip_tree);
    void OnSplitterMoved(int i_position, int i_index);
    void OnSplitterDestroyed(QObject* ip_splitter);

private:
    static void DeclareTypes();
    ItemPtr WindowRecordOfSender() const;
    void RecordWindowPair(ItemPtr i_record, const char* ip_firstType, int i_first, const char* ip_secondType,
                          int i_second);

    // Set while sizes are applied to the other widgets of a name, whose own
    // change reports are then ignored.
    bool m_applying = false;
};

// The one size manager, set by its constructor.
extern SizeManager* sizeManager;
