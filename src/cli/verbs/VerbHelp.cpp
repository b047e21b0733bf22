/*
 * Builds the help text of the command-line tool. TopHelp writes one usage line per verb from
 * AllVerbs, then a two-column table of verbs and their summaries, the fixed description and
 * closing paragraphs, and the common options. VerbHelp writes one verb's usage line, description,
 * options, an Arguments section when the verb takes an argument, and its epilogue. Both build
 * their tables through Columns and OptionsHelp, and both trim the blank that an empty argument
 * leaves at the end of a usage line.
 */
#include "VerbHelp.h"

#include "OptionHelp.h"
#include "SharedOptions.h"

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

// A usage line of a verb without an argument ends at "[options]".
QString WithoutTrailingSpace(QString text)
{
    // With an empty argument "%1 %2 %3 [options] %4" ends in one space, e.g. "Usage: p records
    // [options] ", which this chops to "... [options]"; an empty string comes back empty.
    while (text.endsWith(' '))
        text.chop(1);
    return text;
}

} // namespace

QString TopHelp(const QString &program)
{
    QString text;
    QList<QPair<QString, QString>> verbs;
    for (const Verb &verb : AllVerbs()) {
        // Only the first line gets "Usage:", because text grows only inside this loop; with no
        // verbs at all, text stays empty and the help starts at the description.
        text += WithoutTrailingSpace(
                    QString("%1 %2 %3 [options] %4").arg(text.isEmpty() ? "Usage:" : "  or: ", program, verb.name, verb.argument))
                + '\n';
        verbs << qMakePair(WithoutTrailingSpace(QString("%1 %2").arg(verb.name, verb.argument)),
                           QString::fromUtf8(verb.summary));
    }
    text += '\n' + QString::fromLatin1(DESCRIPTION) + "\nVerbs:\n" + Columns(verbs);
    return text + CLOSING + OptionsHelp(CommonOptions());
}

// An empty C string in verb.argument drops the Arguments section, and WithoutTrailingSpace drops
// the blank it leaves on the usage line.
QString VerbHelp(const Verb &verb, const QString &program)
{
    // A verb without an argument (records) has no Arguments section.
    const QString arguments =
        *verb.argument ? "\nArguments:\n" + Columns({qMakePair(QString::fromUtf8(verb.argument),
                                                                 QString::fromUtf8(verb.argumentHelp))})
                       : QString();
    return WithoutTrailingSpace(QString("Usage: %1 %2 [options] %3").arg(program, verb.name, verb.argument)) + '\n'
           + QString::fromUtf8(verb.description) + "\n\n" + OptionsHelp(verb.options) + arguments
           + QString::fromUtf8(verb.epilogue);
}
