#include "bankpack/bank_pair.h"

#include "path_rules.h"

namespace bankpack {

bool IsBankExtension(std::string_view extension)
{
    const std::string lower = LowerAscii(extension);
    return lower == ".fsb" || lower == ".fev";
}

BankPair PairFor(std::string_view argument)
{
    const std::string base = BaseNameOf(argument);
    BankPair pair{base + ".fsb", base + ".fev", {}, {}};
    pair.bsb = ChangeExtension(pair.fsb, "bsb");
    pair.bev = ChangeExtension(pair.fev, "bev");
    return pair;
}

}  // namespace bankpack
