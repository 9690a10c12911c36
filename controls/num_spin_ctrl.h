#pragma once
// CNumSpinCtrl: an up-down control that steps a floating-point value held as "%g" text in
// its buddy line edit, within limits, clamping or wrapping with a small tolerance.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLineEdit;
class QToolButton;
namespace ui {
class Dialog;
}

class CNumSpinCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxPositions = 32767;

    explicit CNumSpinCtrl(QWidget* parent = nullptr);
    ~CNumSpinCtrl() override;

    // The buddy holds the value; with arrow keys on, Up and Down in it step the control.
    void SetBuddy(QLineEdit* buddy);
    QLineEdit* Buddy() const;

    // Stores limits and step; a non-zero step also sets the positions and syncs the position.
    void SetRangeStep(double lower, double upper, double step);
    // The buddy's leading decimal number; 0.0 without buddy or number.
    double ReadValue() const;
    // Sets the buddy's text; its change notification fires, even for the same text. Nothing
    // without buddy.
    void ShowValue(double value);
    // The position for a value; nothing when the limits are equal.
    void SyncPosition(double value);
    static QString FormatNumber(double value); // "%g"

    // What one arrow press does: +1 up, -1 down (keys and buttons call it).
    void StepBy(int delta);

    // Holding an arrow steps faster: from `seconds` held on, each repeat moves `increment`
    // positions. The default is 1, then 5 after two seconds, then 20 after five.
    struct Accel {
        int seconds;
        int increment;
    };
    void SetAccel(std::vector<Accel> accel);
    int HeldIncrement(int64_t heldMs) const;
    // Milliseconds of a monotonic clock; tests put in their own.
    void SetClock(std::function<int64_t()> now);

    void SetWrap(bool wrap) { m_wrap = wrap; }
    bool Wrap() const { return m_wrap; }
    void SetArrowKeys(bool on) { m_arrowKeys = on; }
    bool ArrowKeys() const { return m_arrowKeys; }

    double Lower() const { return m_lower; }
    double Upper() const { return m_upper; }
    double Step() const { return m_step; }
    int Positions() const { return m_positions; } // the range is 0 ... Positions()
    int RangeHigh() const { return m_rangeHigh; } // the range in effect (unchanged by a 0 step)
    int Position() const { return m_pos; }

    QToolButton* UpButton() const { return m_up; }
    QToolButton* DownButton() const { return m_down; }

    QSize sizeHint() const override;

signals:
    // After every arrow step, once the buddy shows the new value (pos is the old position).
    void deltaPos(int pos, int delta);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyRangeStep();
    void Held(int direction, int64_t since);
    int64_t Now() const;

    double m_lower = 0.0;
    double m_upper = 100.0;
    double m_step = 1.0;
    int m_positions = 100;
    int m_rangeHigh = 100;
    int m_pos = 0;
    bool m_wrap = false;
    bool m_arrowKeys = true;
    QPointer<QLineEdit> m_buddy;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
    std::vector<Accel> m_accel{{0, 1}, {2, 5}, {5, 20}};
    std::function<int64_t()> m_now;
    int64_t m_pressedAt = 0; // when the arrow button went down
    int64_t m_keyAt = 0;     // when the arrow key went down, before its repeats
};

// Registers the up-down class with a dialog before it builds: its up-down controls become
// CNumSpinCtrl widgets with the template's Wrap and ArrowKeys styles, owned by the dialog, and
// every arrow step reaches its message map as DeltaPos.
void RegisterNumSpinClass(ui::Dialog& dialog);
