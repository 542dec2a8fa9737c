#pragma once

#include "store/ItemPtr.h"

#include <QList>
#include <QObject>
#include <QString>

#include <string>
#include <vector>

class QSplitter;
class QTreeWidget;
class ResizableWindow;

// Remembers, from run to run, where a window was and how large, how wide the
// columns of tree views were and how splitters were divided. A view registers
// a widget under a name; what is stored under the name is restored, or the
// present sizes are recorded, and from then on every change is recorded and
// applied at once to the other widgets of the same name. The records are
// store items saved with the data file.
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
    void RegisterTreeWidget(const QString& i_name, QTreeWidget* ip_tree);
    // i_defaultSizes are recorded when the name has no record yet; empty means
    // the splitter's present sizes.
    void RegisterSplitter(const QString& i_name, QSplitter* ip_splitter, QList<int> i_defaultSizes);

public slots:
    void OnWindowMoved(int i_x, int i_y);
    void OnWindowResized(int i_width, int i_height);
    void OnTreeColumnResizedMoved(int i_index, int i_newSize, int i_oldSize);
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
