/*
 * Checks the default column widths that ColumnFit gives a tree widget, and the pane and button
 * widths that go with them. The column tests build a tree in a chosen font, pass SetDefaultWidths
 * a list of designed pixel widths paired with a kind of content, and compare the result with text
 * measured by QFontMetrics. Because fonts and styles differ between platforms, the expected widths
 * are worked out at run time and are often only lower bounds. A slot whose name ends in _data
 * fills the table for the test of the same name.
 */
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include "toolkit/ColumnFit.h"
#include "toolkit/SizeManager.h"

namespace {

using Content = ColumnFit::Content;

// The pixels a tree's item drawing keeps free beside a cell's text.
int TextMargins(const QTreeWidget& i_tree)
{
    // The focus frame margin plus one pixel counts on both sides: a style that reports 2 gives 2 *
    // (2 + 1) = 6.
    return 2 * (i_tree.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &i_tree) + 1);
}

// A flat tree of three columns in a font of the given point size.
std::unique_ptr<QTreeWidget> NewTree(int i_pointSize)
{
    auto lp_tree = std::make_unique<QTreeWidget>();
    // Without root decoration top-level rows start at the left edge, so column 0 needs no room for
    // branches unless a test turns it on again.
    lp_tree->setRootIsDecorated(false);
    lp_tree->setColumnCount(3);
    lp_tree->setHeaderLabels({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    QFont l_font = lp_tree->font();
    l_font.setPointSize(i_pointSize);
    lp_tree->setFont(l_font);
    return lp_tree;
}

}

// The class has no data members, so nothing passes from one test to the next and each one builds
// its own widgets.
class TestColumnFit final : public QObject
{
    Q_OBJECT

private slots:
    void EachKindOfValueFits_data()
    {
        // The enum travels as an int, which QtTest can store without a meta type for Content; the
        // test casts it back.
        QTest::addColumn<int>("content");
        QTest::addColumn<QString>("widest");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("firstOfBranchingTree");
        // Seven rows for each of two font sizes make 14; the size is part of the row name, which
        // keeps the names distinct.
        for (int l_pointSize : {9, 16}) {
            const QByteArray l_size = QByteArray::number(l_pointSize) + "pt";
            QTest::newRow("size " + l_size) << int(Content::Size) << "999,999,999,999" << false << l_pointSize << false;
            QTest::newRow("progress " + l_size)
                << int(Content::Progress) << "999,999,999,999 (100.0%)" << false << l_pointSize << false;
            QTest::newRow("speed " + l_size) << int(Content::Speed) << "99,999.9" << false << l_pointSize << false;
            // The three leading spaces belong to the value and take up width: 3 + 12 = 15
            // characters.
            QTest::newRow("time left " + l_size)
                << int(Content::TimeLeft) << "   999h:59m:59s" << false << l_pointSize << false;
            QTest::newRow("count " + l_size) << int(Content::Count) << "9,999,999" << false << l_pointSize << false;
            // User names are measured in bold, so a width fitted to the regular font could come
            // out too small.
            QTest::newRow("user name " + l_size)
                << int(Content::UserName) << "Kestrel_Hollow_19842" << true << l_pointSize << false;
            // Rows of a tree that draws branches start after the indentation.
            QTest::newRow("user name, first column of a branching tree " + l_size)
                << int(Content::UserName) << "Kestrel_Hollow_19842" << true << l_pointSize << true;
        }
    }

    void EachKindOfValueFits()
    {
        QFETCH(int, content);
        QFETCH(QString, widest);
        QFETCH(bool, bold);
        QFETCH(int, pointSize);
        QFETCH(bool, firstOfBranchingTree);
        // Ties the table to the sample text by length: if the sample grows or shrinks, this fails
        // instead of the test going on with an outdated value.
        QCOMPARE(widest.size(), ColumnFit::SampleText(Content(content)).size());

        const std::unique_ptr<QTreeWidget> lp_tree = NewTree(pointSize);
        lp_tree->setRootIsDecorated(firstOfBranchingTree);
        const int l_column = firstOfBranchingTree ? 0 : 1;
        // indentation() returns its setting even when the root is not decorated, so it may be
        // added only for the first column of a branching tree.
        const int l_indentation = firstOfBranchingTree ? lp_tree->indentation() : 0;
        // The designed width is far too narrow for the value.
        QVector<ColumnFit::Column> l_columns{{10, Content::Text}, {10, Content::Text}};
        l_columns[l_column] = {10, Content(content)};
        ColumnFit::SetDefaultWidths(lp_tree.get(), l_columns);
        QFont l_font = lp_tree->font();
        l_font.setBold(bold);
        // The need is worked out apart from ColumnFit: indentation, the text in the font the row
        // uses, and the margins.
        const int l_needed = l_indentation + QFontMetrics(l_font).horizontalAdvance(widest) + TextMargins(*lp_tree);
        QVERIFY2(lp_tree->columnWidth(l_column) >= l_needed,
                 qPrintable(QStringLiteral("%1 < %2").arg(lp_tree->columnWidth(l_column)).arg(l_needed)));
    }

    // With Content::Sample the caller supplies the texts. Two of these words have 11 characters,
    // so only their width in pixels can tell which one decides.
    void LongestSampleFits()
    {
        const std::unique_ptr<QTreeWidget> lp_tree = NewTree(11);
        const QStringList l_words{QStringLiteral("queued"), QStringLiteral("downloading"),
                                  QStringLiteral("local error")};
        ColumnFit::SetDefaultWidths(lp_tree.get(), {{20, Content::Sample, l_words}});
        for (const QString& l_word : l_words)
            QVERIFY(lp_tree->columnWidth(0) >=
                    lp_tree->fontMetrics().horizontalAdvance(l_word) + TextMargins(*lp_tree));
    }

    void HeaderTitleFits()
    {
        const std::unique_ptr<QTreeWidget> lp_tree = NewTree(11);
        // A single label replaces only the title of column 0; the other two keep theirs.
        lp_tree->setHeaderLabels({QStringLiteral("A rather long column title")});
        ColumnFit::SetDefaultWidths(lp_tree.get(), {{10, Content::Text}});
        // Strictly greater, because a header section needs some room around its title. The title
        // is measured in the header's font, which may differ from the tree's.
        QVERIFY(lp_tree->columnWidth(0) >
                lp_tree->header()->fontMetrics().horizontalAdvance(QStringLiteral("A rather long column title")));
    }

    // A designed width never shrinks, and grows with a font wider than the design's.
    void DesignedPixelsFollowTheFont_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("small") << 6;
        QTest::newRow("usual") << 9;
        QTest::newRow("large") << 20;
    }

    void DesignedPixelsFollowTheFont()
    {
        QFETCH(int, pointSize);
        const std::unique_ptr<QTreeWidget> lp_tree = NewTree(pointSize);
        ColumnFit::SetDefaultWidths(lp_tree.get(), {{300, Content::Text}, {40, Content::Text}});
        // The average advance of the 52 letters stands for the font's width. At 1.5 times
        // kDesignLetterWidth the scale is 1.5 and the 300 pixels must become at least 450; below
        // the design width the scale stays at 1.0.
        const double l_letter = lp_tree->fontMetrics().horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyz"
                                                                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZ")) /
                                52.0;
        const double l_scale = qMax(1.0, l_letter / ColumnFit::kDesignLetterWidth);
        QVERIFY(lp_tree->columnWidth(0) >= 300);
        // The cast drops the fraction, so a product of 399.9 asks for 399 and rounding cannot fail
        // the check.
        QVERIFY(lp_tree->columnWidth(0) >= int(300 * l_scale));
        // A fixed number that does not depend on kDesignLetterWidth: with a scale stuck at 1.0 the
        // two checks above would still pass.
        if (pointSize == 20)
            QVERIFY(lp_tree->columnWidth(0) > 400);
    }

    void PaneHoldsEveryColumn_data()
    {
        QTest::addColumn<int>("hidden");
        // A negative index means that no column is hidden, and the test ends after its first
        // check.
        QTest::newRow("every column shown") << -1;
        // Hiding a column makes the pane narrower by that column's width.
        QTest::newRow("middle column hidden") << 1;
    }

    void PaneHoldsEveryColumn()
    {
        QFETCH(int, hidden);
        const std::unique_ptr<QTreeWidget> lp_tree = NewTree(12);
        ColumnFit::SetDefaultWidths(lp_tree.get(),
                                    {{20, Content::Text}, {40, Content::UserName}, {40, Content::Count}});
        const int l_columns = lp_tree->columnWidth(0) + lp_tree->columnWidth(1) + lp_tree->columnWidth(2);
        const int l_all = ColumnFit::PaneWidth(lp_tree.get());
        // The pane must be wider than the bare sum of its columns.
        QVERIFY(l_all > l_columns);
        if (hidden < 0)
            return;
        // Read before hiding, since a hidden column reports a width of 0.
        const int l_width = lp_tree->columnWidth(hidden);
        lp_tree->setColumnHidden(hidden, true);
        QCOMPARE(ColumnFit::PaneWidth(lp_tree.get()), l_all - l_width);
    }

    void FixedWidthsOfBoxesFollowTheFont()
    {
        QPushButton l_button(QStringLiteral("Clear"));
        QFont l_font = l_button.font();
        l_font.setPointSize(20);
        l_button.setFont(l_font);
        l_button.setMaximumWidth(60);
        l_button.setMinimumWidth(50);
        // Both limits have to grow: the maximum until the label fits at 20 points, the minimum
        // beyond its 50 pixels, and without passing the maximum.
        ColumnFit::ScaleFixedWidths({&l_button});
        QVERIFY(l_button.maximumWidth() >= l_button.sizeHint().width());
        QVERIFY(l_button.minimumWidth() > 50);
        QVERIFY(l_button.minimumWidth() <= l_button.maximumWidth());
    }

    // A width the user chose, kept by the size manager, wins over the fitted default.
    void UserWidthWins()
    {
        // Declared before the trees, so it is destroyed after them.
        SizeManager l_manager;
        const std::unique_ptr<QTreeWidget> lp_first = NewTree(9);
        lp_first->header()->setStretchLastSection(false);
        ColumnFit::SetDefaultWidths(lp_first.get(), {{20, Content::Text}, {70, Content::Size}});
        l_manager.RegisterTreeWidget(QStringLiteral("fitted_tree"), lp_first.get());
        // Stands for the user's drag, and so comes after the registration. 33 is less than the
        // designed 70, so fitting alone cannot produce it.
        lp_first->header()->resizeSection(1, 33);

        const std::unique_ptr<QTreeWidget> lp_next = NewTree(9);
        lp_next->header()->setStretchLastSection(false);
        ColumnFit::SetDefaultWidths(lp_next.get(), {{20, Content::Text}, {70, Content::Size}});
        // Shows that the second tree starts with a different width; otherwise the last comparison
        // would prove nothing.
        QVERIFY(lp_next->columnWidth(1) > 33);
        l_manager.RegisterTreeWidget(QStringLiteral("fitted_tree"), lp_next.get());
        QCOMPARE(lp_next->columnWidth(1), 33);
    }

    void LastColumnStretchesAsBefore_data()
    {
        QTest::addColumn<bool>("stretch");
        QTest::newRow("stretching") << true;
        QTest::newRow("fixed") << false;
    }

    void LastColumnStretchesAsBefore()
    {
        QFETCH(bool, stretch);
        const std::unique_ptr<QTreeWidget> lp_tree = NewTree(9);
        lp_tree->header()->setStretchLastSection(stretch);
        ColumnFit::SetDefaultWidths(lp_tree.get(), {{20, Content::Text}, {70, Content::Size}, {40, Content::Count}});
        // Taken before the tree is shown, as the width that a column without stretching must keep.
        const int l_fitted = lp_tree->columnWidth(2);
        // Wide enough to leave room to the right of the fitted columns, which is what tells the
        // two cases apart.
        lp_tree->resize(1600, 300);
        lp_tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(lp_tree.get()));
        // Fitting must leave the header's stretch setting as it found it.
        QCOMPARE(lp_tree->header()->stretchLastSection(), stretch);
        const int l_sum = lp_tree->columnWidth(0) + lp_tree->columnWidth(1) + lp_tree->columnWidth(2);
        if (stretch) {
            // A stretched last column takes up the rest, so the columns fill the viewport to the
            // pixel.
            QCOMPARE(l_sum, lp_tree->viewport()->width());
        } else {
            QCOMPARE(lp_tree->columnWidth(2), l_fitted);
            QVERIFY(l_sum < lp_tree->viewport()->width());
        }
    }
};

QTEST_MAIN(TestColumnFit)
#include "tst_ColumnFit.moc"
