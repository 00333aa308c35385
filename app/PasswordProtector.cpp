#include "PasswordProtector.h"

#include <QFileInfo>

#include "AppSettings.h"
#include "KeyFile.h"
#include "LibsecretKeyring.h"
#include "LocalPasswordProtector.h"

PasswordProtector& defaultPasswordProtector()
{
    // The key is looked up once per run, on first use; the key file sits in
    // the settings folder of that moment.
    static LocalPasswordProtector protector(
        std::make_unique<LibsecretKeyring>(),
        KeyFile(QFileInfo(settingsFilePath()).absolutePath() + QStringLiteral("/passwords.key")));
    return protector;
}
