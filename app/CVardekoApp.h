#pragma once
// The workbench application: command line (--home, --help), the per-user profile that holds the
// visual style, the visual styles themselves, the about box, and the start-up of the main frame.

#include <QApplication>
#include <QIcon>

#include <memory>
#include <vector>

#include "platform/Bytes.h"

class CMainFrame;
class QWidget;

class CVardekoApp : public QApplication {
    Q_OBJECT
public:
    CVardekoApp(int& argc, char** argv);
    ~CVardekoApp() override;

    /// Reads the options (before Qt starts, so --help needs no display), then runs the workbench.
    /// Answers the process's exit status: 0, or 2 for a usage error.
    static int Run(int argc, char** argv);

    /// Creates and shows the main frame: false when its creation failed.
    bool InitInstance();
    CMainFrame* GetMainFrame() { return m_pMainFrame.get(); }

    /// The visual style in the per-user profile (`ApplicationLook`); 215 when missing or unknown.
    static int ReadApplicationLook();
    static void WriteApplicationLook(int id);
    /// Gives the whole application visual style `id` (210..218): the closest Qt style and a
    /// palette of its colours. False, changing nothing, for any other id.
    static bool ApplyApplicationLook(int id);

    /// The catalogue and tree files a home folder is given from the shipped defaults when it lacks them.
    static std::vector<tstring> HomeDefaultFiles();

    static QIcon AppIcon();
    /// The modal about box.
    static void ShowAboutBox(QWidget* parent);

private:
    std::unique_ptr<CMainFrame> m_pMainFrame;
};
