/*
 * Renders one UnreachableUnit in three forms: a labelled block for people, a single run of fields,
 * and a JSON object. The functions share no state and only read the unit. The JSON form takes the
 * strings as they are, while the block passes Where, Reason and Advice through Printable.
 */
#include "unreachable_units.h"

namespace zidovizez::cli {

void PrintUnreachable(std::ostream &out, const UnreachableUnit &unit)
{
    out << Printable(unit.Where) << "\n";
    PrintField(out, "vendor:product", Hex4(unit.VendorId) + ":" + Hex4(unit.ProductId));
    PrintField(out, "name", OrUnknown(unit.Name));
    PrintField(out, "serial number", OrUnknown(unit.Serial));
    PrintField(out, "can be opened", "no: attached but not reachable: " + Printable(unit.Reason));
    PrintField(out, "what to do", Printable(unit.Advice));
}

std::string UnreachableFields(const UnreachableUnit &unit)
{
    std::string fields = Quoted(unit.Where);
    // An empty serial is dropped like a missing one.
    if (unit.Serial && !unit.Serial->empty())
        fields += "  serial " + Quoted(*unit.Serial);
    if (unit.Name)
        fields += "  name " + Quoted(*unit.Name);
    return fields;
}

Json JsonUnreachable(const UnreachableUnit &unit)
{
    Json json;
    json["where"] = unit.Where;
    json["vendor_id"] = Hex4(unit.VendorId);
    json["product_id"] = Hex4(unit.ProductId);
    // The key stays present without a name, holding null.
    json["name"] = unit.Name ? Json(*unit.Name) : Json(nullptr);
    json["serial_number"] = unit.Serial ? Json(*unit.Serial) : Json(nullptr);
    json["reason"] = unit.Reason;
    json["advice"] = unit.Advice;
    return json;
}

} // namespace zidovizez::cli
