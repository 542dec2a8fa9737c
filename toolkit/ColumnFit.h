#pragma once

#include <QList>
#include <QString>
#include <QVector>

#include <limits>
#include <utility>

class QFontMetrics;
class QSplitter;
class QTreeView;
class QTreeWidget;
class QWidget;

// Default widths of tree columns, splitter panes and boxes, fitted to the font in use. The
// designed widths are pixels for a narrower interface font: each is scaled by how much wider an
// average letter is here, and a column is also made wide enough for the widest value of the kind
// it shows. Widths the user set and the size manager restores are applied after these and win.
class ColumnFit final
{
public:
    // What a column shows, each kind with the widest value it has to hold whole.
    enum class Content
    {
        Text,      // nothing beyond the designed width and the header
        Size,      // a byte count with thousands separators
        Progress,  // bytes done and the percentage, in a drawn bar
        Speed,     // kilobytes per second with one decimal
        TimeLeft,  // hours, minutes and seconds, after three blanks
        Count,     // a count with thousands separators
        UserName,  // a name of twenty characters, bold for the room's operators
        Icon,      // one small icon
        Sample,    // the longest of the column's own texts, given with it
    };

    struct Column
    {
        Column(int i_pixels, Content i_content, QList<QString> i_samples = {}, bool i_icon = false)
            : m_pixels(i_pixels)
            , m_content(i_content)
            , m_samples(std::move(i_samples))
            , m_icon(i_icon)
        {}

        int m_pixels = 0;  // the designed width; 0 for none
        Content m_content = Content::Text;
        // The widest texts of a Sample column, such as the status words.
        QList<QString> m_samples;
        // The cell draws an icon before its text.
        bool m_icon = false;
        // For a cell that draws its text itself: the pixels it leaves beside the text, in place of
        // the style's item margins.
        int m_ownMargins = 0;
        // The header keeps room for the sort indicator beside the title, as it needs when the list
        // is sorted by this column.
        bool m_sortIndicator = true;
    };

    // The average letter width that the designed pixels were chosen for.
    static constexpr double kDesignLetterWidth = 6.0;

    static QString SampleText(Content i_content);
    // How much wider the font's average letter is than the design's; never below 1.
    static double Scale(const QFontMetrics& i_metrics);
    static int Scaled(const QFontMetrics& i_metrics, int i_pixels);
    static int Scaled(const QWidget* ip_widget, int i_pixels);

    // The width column i_column of the tree needs to show i_column's widest value and its header
    // title whole, and no less than its designed width scaled.
    static int Width(const QTreeWidget* ip_tree, int i_column, const Column& i_fit);
    // Sets the default widths of the first columns of the tree, one per entry; a stretching last
    // section keeps stretching. A cell too narrow for its text shows it whole as a tooltip, and the
    // header offers "Fit columns".
    static void SetDefaultWidths(QTreeWidget* ip_tree, const QVector<Column>& i_columns);
    // The names of one album or folder share their start, and what tells them apart is at their
    // end: i_nameColumns are cut in the middle, and i_fillingColumn takes the width the other
    // columns leave, which keep their fitted widths. In a narrow view the i_yielding columns give up
    // width first, and the columns after i_lastInView may scroll (NameColumnFit). Names read from
    // their start, such as user names, are cut at their end instead (i_elide Qt::ElideRight).
    static void SetNameColumns(QTreeView* ip_tree, int i_fillingColumn, const QList<int>& i_nameColumns,
                               const QList<int>& i_yielding = {}, int i_lastInView = std::numeric_limits<int>::max(),
                               Qt::TextElideMode i_elide = Qt::ElideMiddle);
    // Columns of names read from their start, such as user names and wishes: cut at their end, unless
    // their end is what tells a row from its neighbours (MiddleElideDelegate::ElidedFromStart). A
    // cut cell shows its whole text as a tooltip.
    static void SetStartReadColumns(QTreeView* ip_tree, const QList<int>& i_columns);
    // Columns showing a path nearest folder first (a reversed path): they are read from their start, so
    // that the nearest folder stays whole, and they widen with the room the name column can spare.
    static void SetReversedPathColumns(QTreeView* ip_tree, const QList<int>& i_columns);
    // The designed pixels of each column: the widths older builds gave the columns, and recorded as
    // if the user had chosen them.
    static QList<int> DesignedWidths(const QVector<Column>& i_columns);
    // The width a pane needs to show every column of the tree without scrolling sideways.
    static int PaneWidth(const QTreeWidget* ip_tree);
    // Scales the minimum and maximum widths that a form gives its boxes and buttons in pixels.
    static void ScaleFixedWidths(const QList<QWidget*>& i_widgets);
};
