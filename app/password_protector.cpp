#include "password_protector.h"

#include <QFileInfo>

#include "app_settings.h"
#include "key_file.h"
#include "libsecret_keyring.h"
#include "local_password_protector.h"

PasswordProtector& defaultPasswordProtector()
{
    // The key is looked up once per run, on first use; the key file sits in
    // the settings folder of that moment.
    static LocalPasswordProtector protector(
        std::make_unique<LibsecretKeyring>(),
        KeyFile(QFileInfo(settingsFilePath()).absolutePath() + QStringLiteral("/passwords.key")));
    return protector;
}
