/*
 * Turns argv into one run of one verb. The first word is looked up as a verb, the options are
 * parsed against every verb's options, and help and version are answered. The options are then
 * checked against the verb, or an old spelling is rewritten into a verb. Config defaults are laid
 * under the options and the verb's run function is called. Distance, UnknownVerb and Foreign build
 * the messages for a mistyped verb and for an option that belongs to another verb, and EarlyError
 * keeps --json working for errors found before parsing.
 */
#include "Entry.h"

#include "Defaults.h"
#include "ExitStatus.h"
#include "OldSpellings.h"
#include "OptionValues.h"
#include "OstrelinVersion.h"
#include "ParseArguments.h"
#include "SharedOptions.h"
#include "Verb.h"
#include "VerbHelp.h"
#include "VerbRun.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Edits from one word to the other (insert, delete, replace one letter).
int Distance(const QString &a, const QString &b)
{
    // This is the Levenshtein distance kept in one row: row[j] is the distance from a's first i
    // letters to b's first j, and diagonal holds the previous row's row[j-1]. For example, "flsh"
    // to "flash" is 1, one insertion.
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[std::size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[std::size_t(j)];
            row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j) - 1] + 1,
                                            diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[std::size_t(b.size())];
}

QString UnknownVerb(const QString &word)
{
    const Verb *nearest = nullptr;
    // Only a strictly smaller distance wins, so on a tie the verb earlier in AllVerbs is kept.
    // "flsh" suggests flash, while "xyz" is 3 or more edits from every verb and lists them all.
    int best = 3; // farther than two edits is no typing slip
    QStringList names;
    for (const Verb &verb : AllVerbs()) {
        names << verb.name;
        const int distance = Distance(word.toLower(), verb.name);
        if (distance < best) {
            best = distance;
            nearest = &verb;
        }
    }
    return nearest ? QString("'%1' is not a verb: did you mean '%2'?").arg(word, nearest->name)
                   : QString("'%1' is not a verb or a file (the verbs: %2)").arg(word, names.join(", "));
}

// A first word that names no verb, no file and cannot be a file's name (no '.' or '/').
bool IsUnknownVerb(const QByteArray &word)
{
    // A word starting with '-' is an option, and one with '.' or '/' may be a file name. Only a
    // bare word that names no existing file counts as a mistyped verb; anything else goes on to
    // the old-spelling path.
    return !word.startsWith('-') && !word.contains('.') && !word.contains('/')
           && !QFileInfo::exists(QFile::decodeName(word));
}

QString Foreign(const Verb &verb, const QString &name)
{
    // An option that belongs to an old spelling is explained as that spelling first.
    if (const Verb *old = OldSpellingOf(name))
        return QString("%1 takes no --%2: it is the old spelling of '%3'").arg(verb.name, name, old->name);
    QStringList owners;
    for (const Verb &other : AllVerbs()) {
        if (FindOption(other.options, name))
            owners << other.name;
    }
    // The last owner is joined with "and": owners flash and compare read "flash and compare", and
    // a single owner stands alone.
    const QString last = owners.isEmpty() ? QString() : owners.takeLast();
    const QString all = owners.isEmpty() ? last : owners.join(", ") + " and " + last;
    return QString("%1 takes no --%2 (an option of %3)").arg(verb.name, name, all);
}

int Print(const QString &text, std::FILE *stream, ExitStatus status)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    return Code(status);
}

// A usage error before the options could be read: --json anywhere still asks for a JSON end.
int EarlyError(const Invocation &call, const QList<QByteArray> &arguments, const QString &message)
{
    OptionValues asked;
    // Nothing is parsed yet, so only an argument that is exactly "--json" is seen.
    if (arguments.contains("--json"))
        asked.Add("json", OptionValue{});
    return UsageError(call, asked, message);
}

} // namespace

int RunCommandLine(int argc, char *argv[])
{
    Invocation call;
    call.program = QFileInfo(QFile::decodeName(argv[0])).fileName();
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    // With no argument at all, the top help goes to standard error as a usage error.
    if (arguments.isEmpty())
        return Print(TopHelp(call.program), stderr, ExitStatus::UsageError);

    const Verb *verb = FindVerb(QString::fromLocal8Bit(arguments.first()));
    // A first word that is not a verb but may be an option or a file stays among the arguments and
    // is read as an old spelling.
    if (!verb && IsUnknownVerb(arguments.first()))
        return EarlyError(call, arguments, UnknownVerb(QString::fromLocal8Bit(arguments.first())));
    if (verb) {
        call.verb = verb->name;
        // The verb word is removed so that ParseArguments sees only options and positional words.
        arguments.removeFirst();
    }
    OptionValues line;
    QString message;
    // Parsing accepts every verb's options, so another verb's option gets through here and is
    // refused below with a message naming its owners.
    if (!ParseArguments(arguments, EveryOption(), line, message))
        return EarlyError(call, arguments, message);
    if (line.isSet("help"))
        return Print(verb ? VerbHelp(*verb, call.program) : TopHelp(call.program), stdout, ExitStatus::Upgraded);
    if (line.isSet("version"))
        return Print("ostrelin-cli " + QString::fromLatin1(OSTRELIN_VERSION) + '\n', stdout, ExitStatus::Upgraded);
    if (verb) {
        for (const QString &name : line.optionNames()) {
            if (!FindOption(verb->options, name))
                return UsageError(call, line, Foreign(*verb, name));
        }
    } else {
        call.oldSpelling = true;
        // The verb is dereferenced right after, so a successful rewrite must leave it pointing at
        // a verb.
        if (!RewriteOldSpelling(line, verb, message))
            return UsageError(call, line, message);
        call.verb = verb->name;
    }
    OptionValues values;
    // Defaults are read only once the verb is known, because the keys and section a file may use
    // depend on the verb.
    if (!WithDefaults(*verb, line, values, message))
        return UsageError(call, line, message);
    if (values.isSet("verbose"))
        TellSources(call.program, values);
    return verb->run(values, call);
}
