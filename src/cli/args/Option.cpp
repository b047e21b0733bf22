#include "Option.h"

OptionBlock Join(std::initializer_list<OptionBlock> blocks)
{
    OptionBlock all;
    for (const OptionBlock &block : blocks)
        all.insert(all.end(), block.begin(), block.end());
    return all;
}

const Option *FindOption(const OptionBlock &block, const QString &name)
{
    for (const Option &each : block) {
        if (name == QLatin1String(each.name))
            return &each;
    }
    return nullptr;
}
