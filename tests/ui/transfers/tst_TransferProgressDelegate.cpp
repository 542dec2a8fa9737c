#include <QtTest>

#include "ui/transfers/TransferProgressDelegate.h"

#include <QPainter>
#include <QTreeWidget>

// The bar of a transfer row: its text reads on the filled part, and no glyph is cut at the bar.
class TestTransferProgressDelegate final : public QObject
{
    Q_OBJECT

    QTreeWidget m_tree;
    TransferProgressDelegate m_delegate{nullptr};

    // The cell of a row whose bar shows i_text at i_percent, as the delegate paints it.
    QImage Painted(const QString& i_text, int i_percent, const QRect& i_cell)
    {
        auto* const lp_row = new QTreeWidgetItem(&m_tree);
        lp_row->setData(0, TransferProgressDelegate::ProgressTextRole, i_text);
        lp_row->setData(0, TransferProgressDelegate::ProgressValueRole, i_percent);
        QImage l_image(i_cell.size(), QImage::Format_ARGB32);
        l_image.fill(Qt::white);
        QPainter l_painter(&l_image);
        QStyleOptionViewItem l_option;
        l_option.initFrom(&m_tree);
        l_option.widget = &m_tree;
        l_option.font = m_tree.font();
        l_option.rect = i_cell;
        m_delegate.paint(&l_painter, l_option, m_tree.model()->index(m_tree.topLevelItemCount() - 1, 0));
        l_painter.end();
        delete lp_row;
        return l_image;
    }

    // The rows of the picture where the two pictures differ, or where one has anything but white.
    static QPair<int, int> DifferingRows(const QImage& i_picture, const QImage& i_background)
    {
        int l_top = -1;
        int l_bottom = -1;
        for (int l_y = 0; l_y < i_picture.height(); ++l_y) {
            for (int l_x = 0; l_x < i_picture.width(); ++l_x) {
                const QRgb l_under = i_background.isNull() ? qRgb(255, 255, 255) : i_background.pixel(l_x, l_y);
                if (i_picture.pixel(l_x, l_y) == l_under)
                    continue;
                l_top = l_top < 0 ? l_y : l_top;
                l_bottom = l_y;
                break;
            }
        }
        return {l_top, l_bottom};
    }

private slots:
    void initTestCase() { m_tree.setColumnCount(1); }

    // The text over the fill in the default palette, where white on the highlight reads at 3.4:1 and
    // black at 5.7:1: the fill is light enough that the text reads on it as on a page, so the bar
    // never looks laid over the text it runs under ("424.0 MB (14.3%)" at 1000 px).
    void TextOnTheFillReads()
    {
        const QRect l_cell(0, 0, 200, 20);
        const QImage l_bar = Painted(QStringLiteral(" "), 100, l_cell);
        const QImage l_text = Painted(QStringLiteral("1.3 GB (100.0%)"), 100, l_cell);
        const QRect l_inside = TransferProgressDelegate::BarRect(l_cell).adjusted(3, 3, -3, -3);
        double l_least = 21.0;
        double l_most = 1.0;
        for (int l_y = l_inside.top(); l_y <= l_inside.bottom(); ++l_y) {
            for (int l_x = l_inside.left(); l_x <= l_inside.right(); ++l_x) {
                const double l_contrast =
                    TransferProgressDelegate::Contrast(l_text.pixelColor(l_x, l_y), l_bar.pixelColor(l_x, l_y));
                l_most = qMax(l_most, l_contrast);
                if (l_contrast > 1.0)
                    l_least = qMin(l_least, TransferProgressDelegate::Contrast(l_text.pixelColor(l_x, l_y),
                                                                               l_bar.pixelColor(l_x, l_y)));
            }
        }
        // The strongest pixel of the text is its colour; the faint ones are its smoothed edges.
        QVERIFY2(l_most >= TransferProgressDelegate::kFillContrast, qPrintable(QString::number(l_most)));
        // Every pixel of the fill, shaded as the style shades it, is light enough for the text.
        double l_darkestFill = 21.0;
        for (int l_y = l_inside.top(); l_y <= l_inside.bottom(); ++l_y) {
            for (int l_x = l_inside.left(); l_x <= l_inside.right(); ++l_x)
                l_darkestFill =
                    qMin(l_darkestFill, TransferProgressDelegate::Contrast(m_tree.palette().color(QPalette::Text),
                                                                           l_bar.pixelColor(l_x, l_y)));
        }
        QVERIFY2(l_darkestFill >= TransferProgressDelegate::kFillContrast, qPrintable(QString::number(l_darkestFill)));
        QVERIFY(TransferProgressDelegate::Contrast(m_tree.palette().color(QPalette::Text),
                                                   TransferProgressDelegate::FillColor(m_tree.palette())) >=
                TransferProgressDelegate::kFillContrast);
        // Still a fill: the bar shows how far the transfer is.
        QVERIFY(TransferProgressDelegate::FillColor(m_tree.palette()) != m_tree.palette().color(QPalette::Base));
    }

    // Half filled, the bar under the text, the fill's rim where it ends included, is nowhere too
    // dark for the text: no line of the bar is drawn over the text it runs under.
    void NothingOfTheBarHidesTheText()
    {
        const QRect l_cell(0, 0, 200, 20);
        const QImage l_bar = Painted(QStringLiteral(" "), 50, l_cell);
        const QColor l_text = m_tree.palette().color(QPalette::Text);
        const QRect l_inside = TransferProgressDelegate::BarRect(l_cell).adjusted(2, 2, -2, -2);
        double l_least = 21.0;
        for (int l_y = l_inside.top(); l_y <= l_inside.bottom(); ++l_y) {
            for (int l_x = l_inside.left(); l_x <= l_inside.right(); ++l_x)
                l_least = qMin(l_least, TransferProgressDelegate::Contrast(l_text, l_bar.pixelColor(l_x, l_y)));
        }
        QVERIFY2(l_least >= TransferProgressDelegate::kLeastContrast, qPrintable(QString::number(l_least)));
    }

    void GlyphsAreWhole_data()
    {
        QTest::addColumn<int>("percent");
        QTest::newRow("over the fill") << 100;
        QTest::newRow("beside the fill") << 0;
    }

    // A font taller than the bar: the commas' tails and the brackets' ends are drawn beyond it,
    // as they are where the text is drawn whole.
    void GlyphsAreWhole()
    {
        QFETCH(int, percent);
        QFont l_font = m_tree.font();
        l_font.setPixelSize(TransferProgressDelegate::kBarHeight + 2);
        m_tree.setFont(l_font);
        const QRect l_cell(0, 0, 260, TransferProgressDelegate::kBarHeight + 10);
        const QString l_text = QStringLiteral("1,397,926 (11.6%)");
        const QImage l_bar = Painted(QStringLiteral(" "), percent, l_cell);
        const QImage l_painted = Painted(l_text, percent, l_cell);
        QImage l_whole(l_cell.size(), QImage::Format_ARGB32);
        l_whole.fill(Qt::white);
        {
            QPainter l_painter(&l_whole);
            l_painter.setFont(l_font);
            const QRect l_textRect = TransferProgressDelegate::BarRect(l_cell).adjusted(
                TransferProgressDelegate::kTextMargin, 0, -TransferProgressDelegate::kTextMargin, 0);
            l_painter.drawText(l_textRect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, l_text);
        }
        m_tree.setFont(QFont());
        const QPair<int, int> l_drawn = DifferingRows(l_painted, l_bar);
        const QPair<int, int> l_expected = DifferingRows(l_whole, QImage());
        QCOMPARE(l_drawn.second, l_expected.second);
        QCOMPARE(l_drawn.first, l_expected.first);
    }
};

QTEST_MAIN(TestTransferProgressDelegate)
#include "tst_TransferProgressDelegate.moc"
