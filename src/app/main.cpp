// lazarine: the desktop wizard.  lazarine [IMAGE]

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

#include "app/main_window.h"
#include "core/build_info.h"
#include "platform/instance_lock.h"
#include "ui/prompter.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("lazarine");
    QApplication::setApplicationVersion(lazarine::kVersion);
    QApplication::setApplicationDisplayName(QString::fromUtf8(lazarine::ui::kApplicationTitle));
    QApplication::setDesktopFileName("lazarine");
    QApplication::setWindowIcon(QIcon(":/lazarine/lazarine.svg"));

    QCommandLineParser options;
    options.setApplicationDescription(
        "Finds deleted files on disks and disk images and copies them out.");
    options.addHelpOption();
    options.addVersionOption();
    QCommandLineOption onlyDrive(
        "drive",
        "Lists only DEVICE on the first page, selected: how the wizard starts again "
        "with administrator rights on a drive the user may not read.",
        "DEVICE");
    options.addOption(onlyDrive);
    options.addPositionalArgument(
        "IMAGE", "A disk or volume image to add to the first page, selected.", "[IMAGE]");
    options.process(app);
    QStringList images = options.positionalArguments();
    const bool driveAlone = options.isSet(onlyDrive);
    if (driveAlone)
        images.append(options.value(onlyDrive));
    if (images.size() > 1) {
        std::fprintf(stderr, "lazarine: one image at most\n%s", qPrintable(options.helpText()));
        return 2;
    }
    // Shown as an absolute path, as the file chooser would give it.
    std::string image = images.isEmpty()
                            ? std::string()
                            : QFileInfo(images.front()).absoluteFilePath().toStdString();
    lazarine::platform::InstanceLock lock;
    lazarine::ui::DialogPrompter prompter;
    if (!lock.acquire(lazarine::platform::InstanceLock::runtimeFolder(),
                      lazarine::platform::InstanceLock::userLockName("lazarine"))) {
        prompter.message(nullptr, "Another instance of application is already running",
                         lazarine::ui::Prompter::Icon::Information);
        return 0;
    }

    // With --drive the machine's lists stay empty: the one device is added as an image is.
    lazarine::app::DriveSource machine;
    if (driveAlone) {
        machine.drives = [] { return std::vector<lazarine::PhysicalDrive>{}; };
        machine.volumes = [] { return std::vector<lazarine::VolumeRow>{}; };
    }
    lazarine::app::MainWindow window(prompter, machine);
    window.show();
    // An image that cannot be read is named in the window, with the reason, as one chosen
    // with "Open disk image..." is: the user sees why and can choose another.
    if (!image.empty())
        window.openImage(image);
    return app.exec();
}
