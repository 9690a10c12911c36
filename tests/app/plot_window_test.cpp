// The "Plot" window of the real main window, connected to the virtual board over a pty: it opens
// from the context menu, one window however often; a ticked channel's waveform shows and moves
// (read on the rendered pixels); the cursor reads a value; pause holds the picture; PNG and CSV
// hold what was received, named and divided as the main window shows it.
#include "tests/app/app_fixture.h"

#include "app/plot_view.h"
#include "app/plot_window.h"
#include "board/catalogue.h"

#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <map>
#include <set>

using namespace apptest;

namespace {

constexpr int kWave = 8;        // a triangle of the board's, 8.5 s from top to top
constexpr int kPinned = 3;      // an input held at a value by the test
constexpr int kOutput = 24 + 2; // analog output 2

// The rows of the plot area where a column shows the colour, column by column.
std::map<int, std::set<int>> TracePixels(const QImage& picture, const QRect& area, const QColor& colour)
{
    std::map<int, std::set<int>> rows;
    for (int x = area.left() + 1; x < area.right(); ++x)
        for (int y = area.top() + 1; y < area.bottom(); ++y)
            if (picture.pixel(x, y) == colour.rgb())
                rows[x].insert(y);
    return rows;
}

size_t Samples(const CPlotWindow& plot, int channel)
{
    return plot.History().Count(channel);
}

class PlotWindowTest : public WindowTest {
protected:
    CPlotWindow& OpenPlot()
    {
        OpenWindow();
        EXPECT_TRUE(ChooseFromContextMenu(*m_dlg, QStringLiteral("&Plot")));
        CPlotWindow* plot = m_dlg->Plot();
        EXPECT_NE(plot, nullptr);
        plot->resize(1000, 520);
        return *plot;
    }
    QImage Picture(CPlotWindow& plot)
    {
        plot.Refresh();
        return plot.View()->grab().toImage();
    }
};

TEST_F(PlotWindowTest, OpensFromTheContextMenuAsOneWindowWithEveryChannel)
{
    CPlotWindow& plot = OpenPlot();
    EXPECT_TRUE(plot.isVisible());
    EXPECT_TRUE(plot.isWindow());
    EXPECT_FALSE(plot.isModal());
    EXPECT_EQ(plot.windowTitle(), QStringLiteral("Plot"));
    ASSERT_EQ(plot.Channels()->count(), 32);
    EXPECT_EQ(plot.Channels()->item(0)->text(), QStringLiteral("AI0"));
    EXPECT_EQ(plot.Channels()->item(31)->text(), QStringLiteral("AO7"));
    plot.close();
    ASSERT_TRUE(ChooseFromContextMenu(*m_dlg, QStringLiteral("&Plot")));
    EXPECT_EQ(m_dlg->Plot(), &plot);
    EXPECT_TRUE(plot.isVisible());
    EXPECT_EQ(m_dlg->findChildren<CPlotWindow*>().size(), 1);
    // The description file's names, as the main window shows them.
    m_dlg->LoadDescriptions(std::u16string(u"" BRISKO_SOURCE_DIR "/descriptions/examples/board.xml"));
    EXPECT_EQ(plot.Channels()->item(3)->text(), QStringLiteral("AI3 T4"));
    EXPECT_EQ(plot.Channels()->item(24)->text(), QStringLiteral("AO0 Valve"));
}

TEST_F(PlotWindowTest, ATickedChannelsWaveformShowsAndMoves)
{
    StartBoard();
    CPlotWindow& plot = OpenPlot();
    plot.SetSpanSeconds(10);
    plot.SetTicked(kWave, true);
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitUntil([&] { return Samples(plot, kWave) >= 40; }));
    const QColor colour = CPlotView::Colour(kWave);
    const QRect area = plot.View()->PlotArea();
    const auto first = TracePixels(Picture(plot), area, colour);
    ASSERT_GE(first.size(), 5u) << "no trace drawn";
    int low = area.bottom(), high = area.top();
    for (const auto& [x, ys] : first) {
        low = std::min(low, *ys.begin());
        high = std::max(high, *ys.rbegin());
    }
    // A triangle over the whole scale in 4.25 s: in a second it crosses a tenth of the height.
    EXPECT_GT(high - low, area.height() / 10);

    const size_t before = Samples(plot, kWave);
    ASSERT_TRUE(WaitUntil([&] { return Samples(plot, kWave) >= before + 30; }));
    const auto later = TracePixels(Picture(plot), area, colour);
    // The trace runs further to the right's newest value, and what was drawn moved left.
    EXPECT_NE(later, first);
    EXPECT_GT(later.size(), first.size());

    // Paused, the picture holds while the values keep coming.
    plot.SetPaused(true);
    const QImage held = Picture(plot);
    const size_t paused = Samples(plot, kWave);
    ASSERT_TRUE(WaitUntil([&] { return Samples(plot, kWave) >= paused + 10; }));
    EXPECT_EQ(Picture(plot), held);
    plot.SetPaused(false);
    EXPECT_NE(Picture(plot), held);
}

TEST_F(PlotWindowTest, TheCursorReadsEveryTracesValueAtATime)
{
    BoardOptions o = BoardIn(m_ports);
    StartBoard(o);
    ASSERT_TRUE(m_board->Set(VarId(IO_ANALOG_IN, kPinned), 30000));
    CPlotWindow& plot = OpenPlot();
    plot.SetSpanSeconds(10);
    plot.SetTicked(kPinned, true);
    plot.SetTicked(kWave, true);
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitUntil([&] { return Samples(plot, kPinned) >= 20; }));
    plot.SetPaused(true);
    plot.Refresh();
    CPlotView* view = plot.View();
    const QRect area = view->PlotArea();
    const QPoint at(area.right() - 20, area.center().y());
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(view->Cursor());
    EXPECT_EQ(*view->Cursor(), view->TimeAt(at.x()));
    ASSERT_EQ(view->Traces().size(), 2u);
    EXPECT_EQ(view->ValueAt(view->Traces()[0], *view->Cursor()), 30000);
    const std::optional<AnalogSample> wave = plot.History().At(kWave, *view->Cursor());
    ASSERT_TRUE(wave);
    EXPECT_EQ(view->ValueAt(view->Traces()[1], *view->Cursor()), int32_t(wave->raw));
    // The pinned value's line lies where the axis puts 30000, in most columns (the wave crosses it).
    const auto rows = TracePixels(view->grab().toImage(), area, CPlotView::Colour(kPinned));
    ASSERT_FALSE(rows.empty());
    size_t onTheLine = 0;
    for (const auto& [x, ys] : rows)
        onTheLine += std::any_of(ys.begin(), ys.end(), [&](int y) { return std::abs(y - view->YOf(30000)) <= 1.0; });
    EXPECT_GE(onTheLine * 10, rows.size() * 9);
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(view->Cursor());
}

TEST_F(PlotWindowTest, SavesAPictureAndTheValuesReceivedAsTheWindowShowsThem)
{
    StartBoard();
    ASSERT_TRUE(m_board->Set(VarId(IO_ANALOG_IN, kPinned), 1111));
    CPlotWindow& plot = OpenPlot();
    // The example names the channels and divides the inputs by 16.
    m_dlg->LoadDescriptions(std::u16string(u"" BRISKO_SOURCE_DIR "/descriptions/examples/board.xml"));
    ASSERT_EQ(m_dlg->AIDivide(), 16);
    plot.SetSpanSeconds(30);
    plot.SetTicked(kPinned, true);
    plot.SetTicked(kOutput, true);
    ASSERT_TRUE(ConnectToBoard());
    ASSERT_TRUE(WaitUntil([&] { return Samples(plot, kPinned) >= 10; }));
    m_dlg->AoEdit(kOutput - 24)->setText(QStringLiteral("2000"));
    ASSERT_TRUE(m_board->Set(VarId(IO_ANALOG_IN, kPinned), 2222));
    ASSERT_TRUE(WaitUntil([&] {
        const std::optional<AnalogSample> s = plot.History().At(kPinned, plot.NowMs());
        return s && s->raw == 2222;
    }));
    plot.SetPaused(true);
    plot.SetFit(true); // the input's values, divided by 16, stand clear of the bottom then
    plot.Refresh();

    TempDir dir("plot");
    const QString png = QString::fromStdString(dir.Path() + "/plot.png");
    ASSERT_TRUE(plot.SavePng(png));
    QImage picture(png);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), plot.View()->size() * plot.View()->devicePixelRatioF());
    EXPECT_FALSE(TracePixels(picture, plot.View()->PlotArea(), CPlotView::Colour(kPinned)).empty());

    const QString csv = QString::fromStdString(dir.Path() + "/plot.csv");
    ASSERT_TRUE(plot.SaveCsv(csv));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(file.readLine(), QByteArray("time,ms,channel,name,raw,value\n"));
    std::multiset<QString> inputs, outputs;
    size_t rows = 0;
    long lastMs = -1;
    while (!file.atEnd()) {
        const QStringList f = QString::fromUtf8(file.readLine()).trimmed().split(QLatin1Char(','));
        ASSERT_EQ(f.size(), 6) << f.join(QLatin1Char(',')).toStdString();
        EXPECT_GE(f[1].toLong(), lastMs);
        lastMs = f[1].toLong();
        EXPECT_TRUE(QDateTime::fromString(f[0], Qt::ISODateWithMs).isValid()) << f[0].toStdString();
        if (f[2] == QStringLiteral("AI3")) {
            EXPECT_EQ(f[3], QStringLiteral("AI3 T4"));
            EXPECT_EQ(f[5].toInt(), f[4].toInt() / 16);
            inputs.insert(f[4]);
        } else {
            EXPECT_EQ(f[2], QStringLiteral("AO2"));
            EXPECT_EQ(f[3], QStringLiteral("AO2 Feed"));
            EXPECT_EQ(f[5], f[4]);
            outputs.insert(f[4]);
        }
        ++rows;
    }
    // Every value the window received in the span, and nothing else.
    size_t kept = 0;
    const uint32_t end = plot.View()->EndMs();
    for (int channel : {kPinned, kOutput})
        plot.History().Each(channel, end - 30000, end, [&](const AnalogSample&) { ++kept; });
    EXPECT_EQ(rows, kept);
    EXPECT_GE(inputs.count(QStringLiteral("1111")), 5u);
    EXPECT_GE(inputs.count(QStringLiteral("2222")), 1u);
    EXPECT_EQ(inputs.size(), inputs.count(QStringLiteral("1111")) + inputs.count(QStringLiteral("2222")));
    EXPECT_GE(outputs.count(QStringLiteral("2000")), 1u);
    EXPECT_FALSE(plot.SaveCsv(QString::fromStdString(dir.Path() + "/missing/plot.csv")));
}

} // namespace
