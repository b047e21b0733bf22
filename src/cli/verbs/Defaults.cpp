/*
 * Builds a verb's option values from config files and the command line. DefaultConfigFiles names
 * the system and user files. WithDefaults reads the chosen files in order, has ConfigDefaults
 * merge them into defaults for the verb, then lays the command line on top. ConfigKeys and
 * Sections tell ConfigDefaults which keys and section names a file may use, and TellSources
 * reports under -v where each final value came from.
 */
#include "Defaults.h"

#include "ConfigFile.h"
#include "OptionValues.h"
#include "SharedOptions.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

const char *const SYSTEM_CONFIG = "/etc/ostrelin/ostrelin-cli.conf";

// The keys a config file may hold: every verb's options but those that only make sense
// on a command line.
const OptionBlock &ConfigKeys()
{
    // The lambda runs once. help and version end the run before any file is read, and config and
    // no-config choose the files, so none of these can come from a file; check, compare and scan
    // are kept out too.
    static const OptionBlock keys = [] {
        OptionBlock all;
        for (const Option &each : EveryOption()) {
            const QString name = each.name;
            if (name != "help" && name != "version" && name != "config" && name != "no-config" && name != "check"
                && name != "compare" && name != "scan")
                all.push_back(each);
        }
        return all;
    }();
    return keys;
}

QStringList Sections()
{
    // Every verb's name, passed to ConfigDefaults as the sections a file may hold.
    QStringList names;
    for (const Verb &verb : AllVerbs())
        names << verb.name;
    return names;
}

} // namespace

QStringList DefaultConfigFiles()
{
    const QString system = qEnvironmentVariableIsSet("OSTRELIN_CLI_SYSTEM_CONFIG")
                               ? qEnvironmentVariable("OSTRELIN_CLI_SYSTEM_CONFIG")
                               : QString::fromLatin1(SYSTEM_CONFIG);
    // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or empty XDG_CONFIG_HOME is not an absolute path either, so the home directory's
    // .config is used then as well.
    const QString base = QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + "/.config";
    return {system, base + "/ostrelin/ostrelin-cli.conf"};
}

bool WithDefaults(const Verb &verb, const OptionValues &line, OptionValues &values, QString &error)
{
    if (line.isSet("config") && line.isSet("no-config")) {
        error = "--config and --no-config exclude each other";
        return false;
    }
    QStringList files;
    if (line.isSet("config"))
        files << line.value("config");
    else if (!line.isSet("no-config")) {
        // Default files that do not exist are skipped silently, but a file named by --config is
        // not checked here, so reading it decides.
        for (const QString &path : DefaultConfigFiles()) {
            if (QFileInfo::exists(path))
                files << path;
        }
    }
    QList<QList<ConfigEntry>> entries;
    for (const QString &path : files) {
        entries << QList<ConfigEntry>();
        if (!ReadConfigFile(path, entries.last(), error)) {
            // Only a file named on the command line gets the --config prefix, which tells the user
            // which option led to the error.
            if (line.isSet("config"))
                error = "--config " + error;
            return false;
        }
    }
    OptionValues read;
    if (!ConfigDefaults(entries, verb.name, verb.options, ConfigKeys(), Sections(), read, error))
        return false;
    // Replace drops every value a file gave for that option, so a file's jobs 4 under --jobs 8
    // leaves only 8.
    for (const auto &option : line.all())
        read.Replace(option.first, option.second);
    // Positional words come only from the command line.
    for (const OptionValue &each : line.positional())
        read.AddPositional(each);
    // values is assigned only on success, so a failed call leaves the caller's values as they
    // were.
    values = read;
    return true;
}

void TellSources(const QString &program, const OptionValues &values)
{
    for (const auto &option : values.all()) {
        // These options steer only this report and the choice of files, so they are not reported.
        if (option.first == "verbose" || option.first == "config" || option.first == "no-config")
            continue;
        // The lookup is dereferenced unchecked, so every name in values must be one of
        // EveryOption().
        const bool flag = FindOption(EveryOption(), option.first)->IsFlag();
        for (const OptionValue &each : option.second) {
            // An empty source marks the command line, so the output reads "ostrelin-cli: --jobs 8
            // (from the command line)"; a flag shows no value, and other values pass through
            // WithoutPassword.
            const QString where = each.source.isEmpty() ? QStringLiteral("the command line") : each.source;
            const QString line = QString("%1: --%2%3 (from %4)\n")
                                     .arg(program, option.first, flag ? QString() : " " + WithoutPassword(each.text), where);
            std::fputs(line.toLocal8Bit().constData(), stderr);
        }
    }
}
