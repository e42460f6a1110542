// The hardware vendor's diagnostics: the survey that hpdiags writes as XML, and the readers
// that turn its storage, health and memory devices into rows.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "platform/Host.h"
#include "support/core/Logger.h"
#include "support/core/TextUtil.h"
#include "zyndiag/lib/collect/collectSystemInfo.h"

namespace zyn::diag::collectSystemInfo {

namespace {

// Every descendant element of a node with this name, in document order, without recursion
// (the tool's output is outside input and may nest deeply).
template <class F>
void ForEachDescendant(pugi::xml_node node, const char* name, F&& f) {
  // Walks in pre-order: down to the first child, otherwise up until a node has a next sibling. f
  // sees an element before its descendants, so nested elements with the same name are reported
  // too. The climb stops at the start node, which keeps the walk out of that node's own siblings.
  // A node without children ends the loop at once.
  pugi::xml_node n = node.first_child();
  while (n && n != node) {
    if (n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0) f(n);
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != node && !n.next_sibling()) n = n.parent();
    if (n != node) n = n.next_sibling();
  }
}

// Takes properties from any depth below the node, so those of a device include the ones inside its
// structures. When a name occurs twice, the later one in the document wins.
Properties PropertiesOf(pugi::xml_node node) {
  Properties p;
  ForEachDescendant(node, "property",
                    [&](pugi::xml_node e) { p[e.attribute("name").value()] = e.attribute("value").value(); });
  return p;
}

// The pointer tells an absent property (null) from one that is present with an empty value. It
// points into the map, so it is good only while that map lives unchanged.
const std::string* Find(const Properties& p, const std::string& name) {
  auto it = p.find(name);
  return it == p.end() ? nullptr : &it->second;
}

// Bundles what the rows of one collectHpdiags call have in common. It holds references only, so it
// must not outlive that call.
struct Reader {
  const std::shared_ptr<Logger>& logger;
  const std::string& host;
  const std::string& category;
  DiagResultSet& out;

  void add(const char* object, const std::string& instance, const std::string& counter, const std::string& value,
           const std::optional<DiagCheck>& check = std::nullopt) {
    out.addResult(DiagResult(host, category, object, instance, counter, value, check));
  }
  // Runs one reader; its failure ends it with its debug line.
  template <class F>
  void guarded(const char* debugLine, F&& f) {
    // Rows added before the exception stay in the results, and the caller goes on with the next
    // reader. A missing device class therefore costs only the reader that needs it.
    try {
      f();
    } catch (const std::exception&) {
      if (logger) logger->debug(debugLine);
    }
  }
};

// Turns an absent category or class into an exception, so that the reader around it ends with its
// debug line instead of looping over nothing in silence.
const std::vector<HpDevice>& Devices(const HpdiagsDict& s, const std::string& category, const std::string& cls) {
  const auto* d = s.devices(category, cls);
  if (!d) throw KeyError("no " + cls + " in " + category);
  return *d;
}

// The class at a position on the first interface.
const std::string& InterfaceClass(const HpdiagsDict& s, std::size_t index) {
  // Position 0 holds the parent's class when a parent was seen, because parseHpdiags puts it in
  // front. The readers below take position 1 for logical drives and 2 for physical drives. The
  // size is checked first, since an empty survey also comes through here.
  if (s.deviceInterfaces.empty() || s.deviceInterfaces.front().second.size() <= index)
    throw KeyError("no device class on the first interface");
  return s.deviceInterfaces.front().second[index];
}

// Only the first interface of the device is looked at; a device with none, or whose first
// interface name has no array number, yields no letter.
std::optional<std::string> FirstArray(const HpDevice& d) {
  if (d.interfaces.empty()) return std::nullopt;
  return arrayLetter(d.interfaces.front().first);
}

}  // namespace

// The first structure with the name wins if several share it. The result points into the device,
// which must outlive it.
const Properties* HpDevice::structure(const std::string& n) const {
  for (const auto& [name, props] : structures)
    if (name == n) return &props;
  return nullptr;
}

// Both lookups use find rather than operator[], so asking for an unknown category or class adds no
// empty entry to the survey.
const std::vector<HpDevice>* HpdiagsDict::devices(const std::string& category, const std::string& cls) const {
  auto c = categories.find(category);
  if (c == categories.end()) return nullptr;
  auto d = c->second.find(cls);
  return d == c->second.end() ? nullptr : &d->second;
}

// The key only decides whether the category was read; the map returned is the same for each known
// key. A structure found through it may therefore come from another category.
const std::map<std::string, Properties>* HpdiagsDict::structuresOf(const std::string& key) const {
  for (const auto& k : structureKeys)
    if (k == key) return &structures;
  return nullptr;
}

std::optional<std::string> arrayLetter(const std::string& interfaceName) {
  auto at = interfaceName.find("ARRAY");
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + 5;
  int n = 0, digits = 0;
  // Reading at most three digits keeps n at 999 or below, so it cannot overflow. Further digits
  // are ignored: "ARRAY0012" is read as 001 and gives "B".
  while (i < interfaceName.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(interfaceName[i]))) {
    n = n * 10 + (interfaceName[i++] - '0');
    ++digits;
  }
  // 25 is the last number that still lands on a letter, 'A' + 25 being 'Z'.
  if (digits == 0 || n > 25) return std::nullopt;
  return std::string(1, static_cast<char>('A' + n));
}

// Fills the survey category by category while walking the document. XML that does not parse is
// turned into an exception before the walk starts, so the survey then comes back empty.
HpdiagsDict parseHpdiags(const std::shared_ptr<Logger>& logger, const std::string& xml) {
  HpdiagsDict survey;
  try {
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
    if (!parsed) throw ValueError(parsed.description());
    ForEachDescendant(doc, "category", [&](pugi::xml_node cat) {
      const std::string catName = cat.attribute("name").value();
      // The entry is made even when the category has no devices, and a category name that occurs
      // again adds to the same entry.
      auto& classes = survey.categories[catName];
      ForEachDescendant(cat, "device", [&](pugi::xml_node dev) {
        HpDevice d;
        d.name = dev.attribute("name").value();
        d.properties = PropertiesOf(dev);
        for (pugi::xml_attribute a : dev.attributes()) d.attributes[a.name()] = a.value();
        ForEachDescendant(dev, "structure", [&](pugi::xml_node st) {
          Properties p = PropertiesOf(st);
          // Set after the properties were gathered, so the element's own caption replaces a
          // property of that name. The entry exists for each structure, with an empty text when
          // the attribute is missing.
          p["caption"] = st.attribute("caption").value();
          d.structures.emplace_back(st.attribute("name").value(), std::move(p));
        });
        const std::string cls = dev.attribute("class").value();
        ForEachDescendant(dev, "interface", [&](pugi::xml_node itf) {
          const std::string name = itf.attribute("name").value();
          const std::string role = itf.attribute("role").value();
          d.interfaces.emplace_back(name, role);
          // A linear search in a vector instead of a map keeps the interfaces in document order,
          // which InterfaceClass relies on when it takes the first one.
          auto it = std::find_if(survey.deviceInterfaces.begin(), survey.deviceInterfaces.end(),
                                 [&](const auto& e) { return e.first == name; });
          if (it == survey.deviceInterfaces.end()) {
            survey.deviceInterfaces.emplace_back(name, std::vector<std::string>{});
            it = std::prev(survey.deviceInterfaces.end());
          }
          // The parent's class goes to the front wherever its device stands in the document; the
          // other classes follow in the order read. Each device adds its class, so positions count
          // devices and not distinct classes.
          if (role == "parent") it->second.insert(it->second.begin(), cls);
          else it->second.push_back(cls);
        });
        // The move comes last, after the callbacks above have finished filling d.
        classes[cls].push_back(std::move(d));
      });
      // This also reaches the structures inside devices. A name that was already stored, even by
      // an earlier category, is replaced as a whole.
      ForEachDescendant(cat, "structure",
                        [&](pugi::xml_node st) { survey.structures[st.attribute("name").value()] = PropertiesOf(st); });
      survey.structureKeys.push_back(catName + "_structure");
    });
  } catch (const std::exception&) {
    if (logger) logger->debug("hpdiags could not be retrieved");
  }
  return survey;
}

// On failure the survey is empty; collectHpdiags then adds no rows and writes one debug line per
// reader.
HpdiagsDict getHpdiagsDict(const std::shared_ptr<Logger>& logger) {
  std::string output;
  try {
    // The tool runs in its own folder; this process's working folder stays.
    platform::RunRequest r;
    r.shellCommand = "hpdiags -t -l en";
    r.folder = "c:\\hp\\hpdiags";
    output = platform::Current().local().run(r).output;
  } catch (const std::exception&) {
    if (logger) logger->debug("hpdiags could not be retrieved");
    return {};
  }
  return parseHpdiags(logger, output);
}

void collectHpdiags(const std::shared_ptr<Logger>& logger, const HpdiagsDict& survey, const std::string& host,
                    const std::string& category, DiagResultSet& results) {
  Reader r{logger, host, category, results};

  r.guarded("Smart Array Controllers info could not be retrieved from hpdiags", [&] {
    std::string instance;
    for (const HpDevice& d : Devices(survey, "storage", "CissDevice")) {
      // The instance is declared outside the loop, so a device without a Model is listed under the
      // last model read.
      if (auto m = Find(d.properties, "Model")) instance = *m;
      if (auto v = Find(d.properties, "NumLogicalDrives")) r.add("Smart Array", instance, "Configured logical drives", *v);
      if (auto v = Find(d.properties, "PciSlot")) r.add("Smart Array", instance, "PCI Slot Number", *v);
      // Batteries are numbered from 0 in the properties and from 1 in the rows: "batteryStatus0"
      // becomes "Battery 1". The loop ends at the first missing number.
      for (int i = 0;; ++i) {
        auto status = Find(d.properties, "batteryStatus" + std::to_string(i));
        if (!status) break;
        r.add("Smart Array", instance, fmt::format("Battery {}", i + 1), *status,
              checkSmartArryCtrlBattery(i + 1, instance, *status));
      }
    }
  });

  r.guarded("Logical Drives info could not be retrieved from hpdiags", [&] {
    std::string instance;
    // The class name is not fixed but taken from the first interface. If that has fewer than two
    // classes, the exception ends this reader only.
    for (const HpDevice& d : Devices(survey, "storage", InterfaceClass(survey, 1))) {
      if (auto a = FirstArray(d)) instance = *a;
      if (auto v = Find(d.properties, "capacity")) r.add("Logical Drives", instance, "Capacity", *v);
      if (auto v = Find(d.properties, "StatusDesc"))
        r.add("Logical Drives", instance, "Status Description", *v, checkLogicalDriveStatus(instance, *v));
      if (auto v = Find(d.properties, "Fault Tolerance")) r.add("Logical Drives", instance, "Fault Tolerance", *v);
      if (auto v = Find(d.properties, "VolumePhysDrives")) r.add("Logical Drives", instance, "Volume Drive Count", *v);
    }
  });

  r.guarded("Physical Drives info could not be retrieved from hpdiags", [&] {
    const std::string& cls = InterfaceClass(survey, 2);
    std::string instance;
    for (const HpDevice& d : Devices(survey, "storage", cls)) {
      const Properties& p = d.properties;
      // The two disk classes are addressed differently: a scsiDisk with bus 1 and device 3 becomes
      // "Port 1 SCSI ID 3", a sasDisk in box 1 and bay 4 "Box 1 Bay 4". Both properties must be
      // present for the instance to change.
      if (cls == "scsiDisk" && Find(p, "ScsiBusId") && Find(p, "ScsiDeviceId"))
        instance = fmt::format("Port {} SCSI ID {}", *Find(p, "ScsiBusId"), *Find(p, "ScsiDeviceId"));
      else if (cls == "sasDisk" && Find(p, "Box") && Find(p, "Bay"))
        instance = fmt::format("Box {} Bay {}", *Find(p, "Box"), *Find(p, "Bay"));
      auto row = [&](const char* counter, const char* property) {
        if (auto v = Find(p, property)) r.add("Physical Drives", instance, counter, *v);
      };
      if (cls == "sasDisk") row("Attached to Port", "Connector");
      row("Drive Type", "driveType");
      row("Model", "Model");
      row("Capacity", "capacity");
      row("Controller", "ScsiController");
      if (auto a = FirstArray(d)) r.add("Physical Drives", instance, "Array", *a);
      row("Temperature", "temperature");
      // Unlike the plain rows above, these counters each carry a check, which gets the value as
      // the text the tool wrote.
      for (auto [counter, property] : {std::pair{"Read Errors Hard", "ReadErrorsHard"},
                                       std::pair{"Read Errors Retry Recovered", "ReadErrorsRR"},
                                       std::pair{"Write Errors Hard", "WriteErrorsHard"},
                                       std::pair{"Write Errors Retry Recovered", "WriteErrorsRR"},
                                       std::pair{"Hardware Errors", "HardwareErrors"}})
        if (auto v = Find(p, property))
          r.add("Physical Drives", instance, counter, *v, checkHasHardwareError(instance, counter, *v));
    }
  });

  r.guarded("Fan Slots info could not be retrieved from hpdiags", [&] {
    std::string instance;
    for (const HpDevice& d : Devices(survey, "health", "fanSlot")) {
      // The caption is an attribute of the device element itself, so it is looked up in attributes
      // and not among the properties.
      if (auto c = Find(d.attributes, "caption")) instance = *c;
      if (auto v = Find(d.properties, "Physically Failed"))
        r.add("Fan Slots", instance, "Physically Failed", *v, checkFanSlotStatus(instance, *v));
    }
  });

  r.guarded("Power Slots info could not be retrieved from hpdiags", [&] {
    std::string instance;
    for (const HpDevice& d : Devices(survey, "health", "powerSlot")) {
      if (auto c = Find(d.attributes, "caption")) instance = *c;
      if (auto v = Find(d.properties, "Status"))
        r.add("Power Supply", instance, "Status", *v, checkPowerSlotStatus(instance, *v));
    }
  });

  r.guarded("Dimms info could not be retrieved from hpdiags", [&] {
    // The number runs on across memory devices: if the first has two modules and the second one,
    // the rows are DIMM 1, DIMM 2 and DIMM 3.
    int number = 0;
    for (const HpDevice& d : Devices(survey, "memory", "memoryDevice")) {
      // Structure names count from 1, and the first gap ends the search on this device.
      for (int i = 1;; ++i) {
        const Properties* spd = d.structure("serialPresenceDetect_0_" + std::to_string(i));
        if (!spd) break;
        const std::string instance = fmt::format("DIMM {}", ++number);
        if (auto v = Find(*spd, "spdSingleBThresholdStatus"))
          r.add("DIMM", instance, "Single-Bit Threshold Exceeded Status", *v, checkDimmStatus(instance, *v));
        if (auto v = Find(*spd, "spdmBitStatus"))
          r.add("DIMM", instance, "Multi-Bit Status", *v, checkDimmStatus(instance, *v));
        if (auto v = Find(*spd, "caption")) r.add("DIMM", instance, "DIMM Caption", *v);
        if (auto v = Find(*spd, "spdMemoryType")) r.add("DIMM", instance, "Memory Type", *v);
        if (auto v = Find(*spd, "spdDescription")) r.add("DIMM", instance, "DIMM Description", *v);
      }
    }
  });

  r.guarded("Serial number could not be retrieved from hpdiags", [&] {
    // The key is there only if a category named "overview" was read to its end. Both lookups throw
    // when they fail, so the reader's debug line is written.
    const auto* structures = survey.structuresOf("overview_structure");
    if (!structures) throw KeyError("overview_structure");
    auto system = structures->find("system");
    if (system == structures->end()) throw KeyError("system");
    if (auto v = Find(system->second, "serialNumber")) r.add("System", "", "Serial Number", *v);
  });
}

}  // namespace zyn::diag::collectSystemInfo
