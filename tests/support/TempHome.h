#pragma once
#include <QString>
#include <QTemporaryDir>

namespace mivutest {

// Points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh temporary folder for
// the lifetime of the object, so that nothing a test writes reaches the real home.
// The previous values come back when it is destroyed.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return dir_.path(); }
    // The per-machine data folder of the engine below this home ("<data>/MivuPC/").
    QString mivuHome() const;
    QString dataHome() const;
    QString configHome() const;

private:
    QTemporaryDir dir_;
    QByteArray oldHome_, oldData_, oldConfig_;
    bool hadHome_, hadData_, hadConfig_;
};

// A temporary home for the whole run of a test program, made on first call and
// never destroyed, so that what the engine writes while the program exits (its
// log) cannot reach the real home; its folder is removed at exit, like that of
// every home a test keeps. The leak checker is told it is kept.
const TempHome& runHome();

// True when HOME already is a temporary home of a test (this process was
// started by a test program that set one).
bool underTestHome();

// Removes a folder when the program ends. Folders kept for the whole run
// (never destroyed, so that the engine may still write at exit: homes, the fake
// service's certificates) are named here, so a run leaves nothing behind.
void removeAtExit(const QString& path);

// A source-tree file under tests/ (resources, fixtures).
QString testSourcePath(const QString& relative);

// Writes `bytes` to `name` inside `dir` (a failed open fails the test) and returns the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

} // namespace mivutest
