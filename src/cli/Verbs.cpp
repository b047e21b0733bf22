/*
 * Turns a verb-first command line into the older option spelling, and builds help from the table
 * in VerbTable.cpp. ParseCommandLine looks only at the first argument. Without a verb, the line
 * goes to ParseCliOptions as it is. With a verb, Respell parses the line against every option of
 * CliOptionList, refuses options the verb does not list and writes the old spelling, which
 * ParseCliOptions then parses again with its own checks. Help is assembled from
 * QCommandLineParser's text plus the table's descriptions and epilogues.
 */
#include "Verbs.h"

#include "OstrelinVersion.h"
#include "VerbTable.h"

#include <QCommandLineParser>

#include <algorithm>

namespace {

const char *const DESCRIPTION = "Replaces the application firmware of boards over Ethernet, as the Ostrelin window\n"
                                "does, checks firmware files and finds the boards on a network. The first argument\n"
                                "is the verb:\n";

const char *const CLOSING = "\n"
                            "'ostrelin-cli VERB --help' lists the options of VERB; each has its manual page,\n"
                            "ostrelin-cli-VERB(1).\n"
                            "\n"
                            "The old spellings still work: 'ostrelin-cli [options] FILE.hex' is flash, and\n"
                            "--check, --compare and --scan RANGE are check, compare and scan. Only the first\n"
                            "argument is taken for a verb: a firmware file named like one is given as ./check.\n"
                            "\n";

// Exact, case-sensitive match against the table's names; nullptr means no verb, so 'Flash' or
// './check' fall through to the old spellings.
const Verb *FindVerb(const QString &name)
{
    const std::vector<Verb> &verbs = VerbTable();
    const auto it = std::find_if(verbs.begin(), verbs.end(), [&](const Verb &v) { return name == v.name; });
    return it == verbs.end() ? nullptr : &*it;
}

bool Takes(const Verb &verb, const QString &name)
{
    return std::any_of(verb.options.begin(), verb.options.end(), [&](const VerbOption &o) { return name == o.name; });
}

// Returns a pointer into `options`, so the list must outlive its use; both callers keep
// CliOptionList's result in a local variable for the whole function.
const QCommandLineOption *FindOption(const QList<QCommandLineOption> &options, const QString &name)
{
    for (const QCommandLineOption &each : options) {
        if (each.names().contains(name))
            return &each;
    }
    return nullptr;
}

// The help's options part from Qt: "Options:" and -h, -v (and --help-all).
QString HelpOptionsText()
{
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QString text = parser.helpText();
    // Cuts off Qt's own usage and description, keeping only the help and version lines.
    return text.mid(text.indexOf(QStringLiteral("Options:")));
}

QString TopHelp(const QString &program)
{
    const std::vector<Verb> &verbs = VerbTable();
    QString text;
    // Width of the widest 'name argument' pair: flash and check with FILE.hex are 14, compare and
    // station with FILE.hex are 16, and scan RANGE is 10. Width is therefore 16, and each summary
    // starts after 2 + 18 columns.
    int width = 0;
    for (const Verb &verb : verbs) {
        text += QString("%1 %2 %3 [options] %4\n")
                    .arg(text.isEmpty() ? "Usage:" : "  or: ", program, verb.name, verb.argument);
        width = std::max(width, int(qstrlen(verb.name) + 1 + qstrlen(verb.argument)));
    }
    text += '\n' + QString::fromLatin1(DESCRIPTION) + "\nVerbs:\n";
    for (const Verb &verb : verbs) {
        const QString call = QString("%1 %2").arg(verb.name, verb.argument);
        text += "  " + call.leftJustified(width + 2) + verb.summary + '\n';
    }
    return text + CLOSING + HelpOptionsText();
}

// Qt's help with only the verb's options, and the verb after the program's name.
QString VerbHelp(const Verb &verb)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(verb.description));
    parser.addHelpOption();
    parser.addVersionOption();
    const QList<QCommandLineOption> all = CliOptionList();
    for (const VerbOption &each : verb.options) {
        const QCommandLineOption *found = FindOption(all, each.name);
        Q_ASSERT(found);
        QCommandLineOption option = *found;
        if (each.help)
            option.setDescription(QString::fromUtf8(each.help));
        parser.addOption(option);
    }
    parser.addPositionalArgument(verb.argument, verb.argumentHelp);
    QString text = parser.helpText();
    const QString options = QStringLiteral(" [options]");
    // Qt's usage line reads 'Usage: PROGRAM [options] FILE.hex'; inserting before the first '
    // [options]' turns it into 'Usage: PROGRAM check [options] FILE.hex'.
    text.insert(text.indexOf(options), QString(" %1").arg(verb.name));
    return text + QString::fromLatin1(verb.epilogue);
}

// Why the verb refuses `name`, naming the verbs it belongs to.
QString Foreign(const Verb &verb, const QString &name)
{
    QStringList owners;
    for (const Verb &other : VerbTable()) {
        // An option that is another verb's old spelling gets its own message: 'flash --check'
        // reports that flash takes no --check because it is the old spelling of 'check'.
        if ("--" + name == other.oldSpelling)
            return QString("%1 takes no --%2: it is the old spelling of '%3'").arg(verb.name, name, other.name);
        if (Takes(other, name))
            owners << other.name;
    }
    const QString last = owners.isEmpty() ? QString() : owners.takeLast();
    // Joins the owners in English: --ip, owned by flash, compare and station, reads 'check takes
    // no --ip (an option of flash, compare and station)'. A single owner, such as scan for --rate,
    // appears alone.
    const QString all = owners.isEmpty() ? last : owners.join(", ") + " and " + last;
    return QString("%1 takes no --%2 (an option of %3)").arg(verb.name, name, all);
}

// The verb's command line in the old spellings, once it takes every option given.
CliParse Respell(const Verb &verb, const QStringList &arguments, QStringList &spelled, QString &message)
{
    QStringList rest = arguments;
    // Removes the verb but keeps the program name at index 0, because QCommandLineParser::parse
    // treats the first entry as the program.
    rest.removeAt(1);
    const QList<QCommandLineOption> all = CliOptionList();
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions(all);
    // Parsing against every known option, not only the verb's, lets a foreign option reach the
    // loop below and get a message naming its verbs rather than Qt's unknown-option error.
    if (!parser.parse(rest)) {
        message = parser.errorText();
        return CliParse::Error;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        message = VerbHelp(verb);
        return CliParse::Help;
    }
    if (parser.isSet(version)) {
        message = QStringLiteral("ostrelin-cli ") + QString::fromLatin1(OSTRELIN_VERSION) + '\n';
        return CliParse::Version;
    }
    for (const QString &name : parser.optionNames()) {
        if (!Takes(verb, name)) {
            message = Foreign(verb, name);
            return CliParse::Error;
        }
    }
    spelled = QStringList{arguments.first()};
    if (!verb.argumentIsValue) {
        if (*verb.oldSpelling)
            spelled << verb.oldSpelling;
        // mid(1) drops the program name again, so flash, which has no old spelling, turns 'flash
        // fw.hex' into 'PROGRAM fw.hex'.
        spelled << rest.mid(1);
        return CliParse::Run;
    }
    const QStringList positional = parser.positionalArguments();
    // Scan's RANGE must appear exactly once: none gives 'scan: no RANGE given', and two give 'scan
    // takes one RANGE, not 2 ('a', 'b')'.
    if (positional.size() != 1) {
        message = positional.isEmpty() ? QString("%1: no %2 given").arg(verb.name, verb.argument)
                                       : QString("%1 takes one %2, not %3 ('%4')")
                                             .arg(verb.name, verb.argument)
                                             .arg(positional.size())
                                             .arg(positional.join("', '"));
        return CliParse::Error;
    }
    spelled << QString("%1=%2").arg(verb.oldSpelling, positional.first());
    for (const VerbOption &each : verb.options) {
        if (FindOption(all, each.name)->valueName().isEmpty()) {
            if (parser.isSet(each.name))
                spelled << QString("--%1").arg(each.name);
            continue;
        }
        for (const QString &value : parser.values(each.name))
            spelled << QString("--%1=%2").arg(each.name, value);
    }
    return CliParse::Run;
}

} // namespace

CliParse ParseCommandLine(const QStringList &arguments, CliOptions &options, QString &message, QStringList &spelled,
                          QString &helpCommand)
{
    const Verb *verb = arguments.size() > 1 ? FindVerb(arguments[1]) : nullptr;
    helpCommand = verb ? QString("ostrelin-cli %1 --help").arg(verb->name) : QStringLiteral("ostrelin-cli --help");
    if (!verb) {
        spelled = arguments;
        // Without a verb, the old spellings are parsed directly and only the help text is replaced
        // by the list of verbs; the program name falls back to ostrelin-cli when arguments is
        // empty.
        const CliParse parsed = ParseCliOptions(arguments, options, message);
        if (parsed == CliParse::Help)
            message = TopHelp(arguments.value(0, QStringLiteral("ostrelin-cli")));
        return parsed;
    }
    const CliParse respelled = Respell(*verb, arguments, spelled, message);
    // Help, Version and Error from Respell return as they are; a Run line is parsed once more by
    // ParseCliOptions, so its value checks still apply.
    return respelled == CliParse::Run ? ParseCliOptions(spelled, options, message, verb->station) : respelled;
}
