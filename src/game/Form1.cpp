#include "Form1.h"

#include "game/Form2.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/twips.h"
#include "rgn/Form4.h"
#include "rgn/mod_RGN_Proc.h"
#include "rgn/mod_RGN_UserFunction.h"
#include "ui/frmMenu.h"

using mod_RGN_Proc::ChangeFrame;
using mod_RGN_Proc::GetOutOfSightLeft;
using mod_RGN_Proc::GetWorkAreaHeight;
using mod_RGN_Proc::GetWorkAreaLeft;
using mod_RGN_Proc::GetWorkAreaTop;
using mod_RGN_UserFunction::GetIniString;
using mod_RGN_UserFunction::MakeRGNTalkWindow;
using mod_RGN_UserFunction::PixelsToTwipsX;
using mod_RGN_UserFunction::PixelsToTwipsY;
using mod_RGN_UserFunction::RaiseIniNumber;

namespace {

constexpr int TickInterval = 50;    // ms
constexpr int BalloonDelay = 30;    // the counter must pass it: 31 ticks
constexpr int Acceleration = 5;     // twips per tick, falling
constexpr int BounceSlowdown = 30;  // twips per tick, after a hit
constexpr int LastHitFrame = 12;
constexpr int ScoringLimit = 20;    // counted ticks that score nothing
constexpr int ChallengesPerGame = 5;

} // namespace

Form1::Form1()
    : FormClass(QStringLiteral("Form1"))
{
    // The figure stands in the corner in its own outline, without a frame.
    placeExactlyWhereNotKept();
    Timer1.setInterval(TickInterval);
    Timer1.setTimerType(Qt::PreciseTimer);
    QObject::connect(&Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });
}

void Form1::Load()
{
    ChangeFrame(0, *this, false);
    Form2 &basin = Form2::get();
    ChangeFrame(13, basin, true);

    const double colour = platform::leadingNumber(GetIniString(QStringLiteral("Data"), QStringLiteral("color")));
    QRgb figure = qRgb(0, 0, 0); // a colour index the table does not have paints the figure black
    if (colour == 0 || colour == 1 || colour == 2)
        figure = FigureColors[std::size_t(colour)];
    setBackColor(QColor(figure));
    frmMenu::get().markStoredColor(colour);

    m_vars.BestTotal = platform::storedWholeNumber(GetIniString(QStringLiteral("Data"), QStringLiteral("maxpoint")));
    frmMenu::get().showBestTotal(m_vars.BestTotal);

    PlaceScene();

    m_vars.Round = 0;
    m_vars.TotalScore = 0;
    m_vars.GameState = GameState::Wait;

    platform::onDesktopChange(this, [this] { Desktop_Change(); });
    leadTheScene();
}

Form1::Measures Form1::measures()
{
    return {GetWorkAreaLeft(), GetWorkAreaTop(), GetWorkAreaHeight(), PixelsToTwipsX(15), PixelsToTwipsY(100)};
}

// Where everything stands before the first challenge, on the desktop as it is.
void Form1::PlaceScene()
{
    Form2 &basin = Form2::get();
    // The figure stands in the bottom-left corner of the usable screen.
    setLeft(GetWorkAreaLeft());
    setTop(GetWorkAreaHeight() - height());
    m_vars.Speed = 0;
    m_vars.DropY = 0;
    CalcDropStart();

    basin.setLeft(left());
    basin.setTop(m_vars.StartTop);
    basin.setVisible(true);

    // The balloon window is created (topmost and shown) and parked beyond every monitor's right edge.
    Form4::get().setLeft(GetOutOfSightLeft());
    m_balloonSpeaks = false;
    m_placedFor = measures();
}

void Form1::Desktop_Change()
{
    if (measures() == m_placedFor) {
        // Only beyond the scene (a monitor to the right, say): a challenge goes
        // on, and a stopped basin and the points beside it stay until the next
        // click. A parked balloon is parked again beyond the new right edge.
        if (!m_balloonSpeaks)
            Form4::get().setLeft(GetOutOfSightLeft());
        return;
    }
    if (m_vars.GameState == GameState::Hit) {
        // The basin has hit: the challenge has failed, whatever the desktop does now.
        failChallenge();
        return;
    }
    if (m_vars.GameState != GameState::Wait) {
        // Its fall was measured from the old screen's top and bottom: the same
        // challenge starts again, nothing scored and nothing lost.
        Timer1.stop();
        m_waitingForSight = false;
        m_vars.GameState = GameState::Wait;
        ChangeFrame(0, *this, false);
    }
    PlaceScene();
}

void Form1::Form_Sight(bool inSight)
{
    if (!inSight && Timer1.isActive()) {
        Timer1.stop();
        m_waitingForSight = true;
    } else if (inSight && m_waitingForSight) {
        m_waitingForSight = false;
        Timer1.start();
    }
}

double Form1::headLine() const
{
    // The basin's top when its bottom edge touches the top of the figure's box.
    return double(top()) - double(Form2::get().height());
}

// Replays from the usable screen's top the fall a challenge will make, so that
// a basin starting at StartTop lands exactly on the head line and waits in
// sight, just below a top panel.
void Form1::CalcDropStart()
{
    const double head = headLine();
    const double usableTop = GetWorkAreaTop();
    while (head > usableTop + double(m_vars.DropY)) {
        accelerate();
        m_vars.DropY += m_vars.Speed;
    }
    m_vars.StartTop = platform::roundHalfEven(head - (m_vars.DropY - m_vars.Speed));
}

void Form1::accelerate()
{
    const std::int32_t cap = PixelsToTwipsX(15);
    m_vars.Speed = m_vars.Speed < cap ? m_vars.Speed + Acceleration : cap;
}

void Form1::Form_Click()
{
    switch (m_vars.GameState) {
    case GameState::Wait: {
        Form2 &basin = Form2::get();
        basin.setLeft(left()); // straight above the figure
        basin.setTop(m_vars.StartTop);
        m_vars.DropY = m_vars.StartTop;
        m_vars.Speed = 0;
        m_vars.HitFrame = 0;
        m_vars.GameState = GameState::Fall0;
        ChangeFrame(0, *this, false);
        Timer1.start();
        MakeRGNTalkWindow(Form4::get(), tr("%1回目の挑戦").arg(m_vars.Round + 1),
                          left() + width(), top(), 0, false);
        m_balloonSpeaks = true;
        break;
    }
    case GameState::Fall:
        Form2::get().setVisible(true);
        m_vars.GameState = GameState::Stop;
        m_vars.StopTicks = 0;
        break;
    default:
        break; // a click while the challenge is announced, stopped or scored is lost
    }
}

void Form1::Form_MouseDown(Qt::MouseButton button)
{
    if (button == Qt::RightButton)
        frmMenu::get().popup();
}

void Form1::Timer1_Timer()
{
    // Building a balloon lets events run, and with them possibly the next tick:
    // that one is dropped, so that ticks never overlap.
    if (m_inTick || !Timer1.isActive())
        return;
    struct Guard
    {
        bool &flag;
        explicit Guard(bool &f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(m_inTick);

    switch (m_vars.GameState) {
    case GameState::Fall0: tickFall0(); break;
    case GameState::Fall: tickFall(); break;
    case GameState::Stop: tickStop(); break;
    case GameState::Hit: tickHit(); break;
    case GameState::Clear: tickClear(); break;
    case GameState::Wait: break;
    }
}

void Form1::tickFall0()
{
    if (++m_vars.Speed <= BalloonDelay)
        return;
    Form4::get().setVisible(false);
    m_balloonSpeaks = false;
    m_vars.Speed = 0;
    m_vars.GameState = GameState::Fall;
}

void Form1::tickFall()
{
    Form2 &basin = Form2::get();
    accelerate();
    // The basin is out of sight from a little past 100 pixels below the usable
    // screen's top until it nears the figure.
    const std::int32_t usableTop = GetWorkAreaTop();
    if (m_vars.DropY < usableTop + PixelsToTwipsY(200) && m_vars.DropY > usableTop + PixelsToTwipsY(100))
        basin.setVisible(false);
    if (m_vars.DropY > GetWorkAreaHeight() - PixelsToTwipsY(100))
        basin.setVisible(true);
    m_vars.DropY += m_vars.Speed;
    const double head = headLine();
    if (head < m_vars.DropY) {
        m_vars.Speed = -m_vars.Speed;
        m_vars.GameState = GameState::Hit;
        m_vars.HitFrame = 0;
        m_vars.DropY = platform::roundHalfEven(head);
    }
    basin.setTop(m_vars.DropY);
}

void Form1::tickStop()
{
    ++m_vars.StopTicks;
    accelerate();
    m_vars.DropY += m_vars.Speed;
    if (headLine() < m_vars.DropY)
        m_vars.GameState = GameState::Clear;
}

void Form1::tickHit()
{
    Form2 &basin = Form2::get();
    m_vars.Speed += BounceSlowdown;
    // Down and to the right in one move: one request to the window system, not two.
    basin.Move(double(basin.left()) + PixelsToTwipsX(2), double(basin.top()) + m_vars.Speed);
    if (basin.top() > GetWorkAreaHeight())
        failChallenge();
    if (m_vars.HitFrame < LastHitFrame) {
        ++m_vars.HitFrame;
        ChangeFrame(m_vars.HitFrame, *this, false);
    }
}

// The only way a challenge fails: the basin hit the figure.
void Form1::failChallenge()
{
    Timer1.stop();
    m_vars.GameState = GameState::Wait;
    platform::MsgBox(tr("チャレンジ失敗！！"));
    platform::EndProcess(0);
}

void Form1::tickClear()
{
    const std::int32_t points = m_vars.StopTicks < ScoringLimit ? 100 - 5 * (m_vars.StopTicks - 1) : 0;
    Form2 &basin = Form2::get();
    MakeRGNTalkWindow(Form4::get(), tr("%n点", nullptr, points), basin.left() + basin.width(),
                      basin.top(), 0, false);
    m_balloonSpeaks = true;
    Timer1.stop();
    m_vars.TotalScore += points;
    ++m_vars.Round;
    if (m_vars.Round == ChallengesPerGame) {
        // Saved before the message shows, so that a log-out while it is open keeps the record;
        // a better total that another copy of the game stored meanwhile stays, and is no record here.
        if (m_vars.TotalScore > m_vars.BestTotal
            && RaiseIniNumber(QStringLiteral("Data"), QStringLiteral("maxpoint"), m_vars.TotalScore,
                              m_vars.BestTotal)) {
            platform::MsgBox(tr("最高総得点更新！%n点でした", nullptr, m_vars.TotalScore));
        } else {
            platform::MsgBox(tr("総得点は%n点でした", nullptr, m_vars.TotalScore));
        }
        platform::EndProcess(0);
    }
    m_vars.GameState = GameState::Wait;
}

void Form1::QueryUnload()
{
    mod_RGN_UserFunction::UnloadOtherForms(name());
    platform::EndProcess(0);
}
