// Fills the demo installation's item stores on a PostgreSQL server from a seed file:
//   zyndiag_demo_seed SEED.json
// The server comes from ZYN_PG_HOST, ZYN_PG_PORT, ZYN_PG_USER, ZYN_PG_PASSWORD and
// ZYN_PG_DB (the database to connect to first). Each database of the seed file is made
// anew. A node's property is text, a whole number, or {"xml": "..."}: a document stored as the server
// stores it, in binary XML. The installation's database finder logs in as "postgres": a
// server whose superuser has another name gets that role too, with the same password.
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "support/data/QuilletLoader.h"
#include "support/sql/dbPostgreSQL.h"

using nlohmann::json;

namespace {

constexpr int kPropTypeInteger = 1;
constexpr int kPropTypeString = 3;
constexpr int kPropTypeBlob = 6;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set");
  return v;
}

std::string QuotedName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) throw std::runtime_error("bad database name");
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

zyn::dbPostgreSQL::ConnectParams Params(const std::string& database) {
  zyn::dbPostgreSQL::ConnectParams p;
  p.host = Env("ZYN_PG_HOST");
  p.port = std::stoi(Env("ZYN_PG_PORT"));
  p.user = Env("ZYN_PG_USER");
  p.password = Env("ZYN_PG_PASSWORD");
  p.database = database;
  return p;
}

std::string QuotedLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

void EnsurePostgresRole(zyn::dbPostgreSQL::Connection& admin) {
  if (Env("ZYN_PG_USER") == "postgres") return;
  try {
    if (admin.SelectFieldListQ("SELECT rolname FROM pg_roles WHERE rolname = 'postgres'").empty())
      admin.ExecQuery("CREATE ROLE postgres SUPERUSER LOGIN PASSWORD " + QuotedLiteral(Env("ZYN_PG_PASSWORD")));
  } catch (const std::exception&) {
    // The statement holds the password: its text stays out of the message.
    throw std::runtime_error("cannot make the role postgres");
  }
}

struct Seeder {
  zyn::dbPostgreSQL::Connection& db;
  zyn::QuilletLoader& quillet;
  std::int64_t next = 2;  // the root is 1

  void node(const json& n, std::int64_t parent) {
    const std::int64_t uuid = next++;
    db.ExecInsertQuery("IS2Structures", zyn::Dict{{"uuid", uuid}, {"puuid", parent},
                                                  {"name", n.at("name").get<std::string>()}});
    const json properties = n.value("properties", json::object());
    for (const auto& [key, value] : properties.items()) {
      zyn::Dict row{{"uuid", uuid}, {"propKey", key}};
      if (value.is_object()) {
        row.set("propType", kPropTypeBlob);
        row.set("propStrVal", zyn::Value());
        row.set("propBlobVal", zyn::Bytes(quillet.ToBinary(value.at("xml").get<std::string>())));
      } else if (value.is_number_integer()) {
        row.set("propType", kPropTypeInteger);
        row.set("propStrVal", std::to_string(value.get<std::int64_t>()));
        row.set("propBlobVal", zyn::Value());
      } else {
        row.set("propType", kPropTypeString);
        row.set("propStrVal", value.get<std::string>());
        row.set("propBlobVal", zyn::Value());
      }
      db.ExecInsertQuery("IS2Properties", row);
    }
    const json children = n.value("children", json::array());
    for (const auto& child : children) node(child, uuid);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zyndiag_demo_seed SEED.json\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    const json seed = json::parse(in);
    zyn::QuilletLoader quillet(ZYN_QUILLET_MODULE);
    zyn::dbPostgreSQL::Connection admin(Params(Env("ZYN_PG_DB")));
    admin.setIsolationLevel(0);  // CREATE DATABASE runs outside a transaction
    EnsurePostgresRole(admin);
    for (const auto& d : seed.at("databases")) {
      const std::string name = d.at("name").get<std::string>();
      admin.ExecQuery("DROP DATABASE IF EXISTS " + QuotedName(name));
      admin.ExecQuery("CREATE DATABASE " + QuotedName(name));
      zyn::dbPostgreSQL::Connection db(Params(name));
      db.ExecQuery("CREATE TABLE IS2Structures (uuid integer PRIMARY KEY, puuid integer NOT NULL, name text NOT NULL)");
      db.ExecQuery("CREATE TABLE IS2Properties (uuid integer NOT NULL, propKey text NOT NULL, propType integer NOT NULL, "
                   "propStrVal text, propBlobVal bytea, PRIMARY KEY (uuid, propKey))");
      db.ExecInsertQuery("IS2Structures", zyn::Dict{{"uuid", 1}, {"puuid", 0}, {"name", ""}});
      Seeder s{db, quillet};
      const json nodes = d.value("itemstore", json::array());
      for (const auto& n : nodes) s.node(n, 1);
      db.Commit();
      db.Close();
      std::cout << "seeded " << name << "\n";
    }
    admin.Close();
  } catch (const std::exception& e) {
    std::cerr << "zyndiag_demo_seed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
