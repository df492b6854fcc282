// The built-in career table schema.
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "careers/career_schema.h"

namespace kvn::careers {
namespace {

// Checks the built-in career schema from several sides: its totals, a sample of offsets, each
// field against a list typed out by hand, the raw text, and the sharing of one parsed object
// between threads. The schema leads from a table's short id to its name and fields, and from a
// field's short id to a pair of readable name and value offset. The tests read one constant object
// through career_schema(), so they need no set-up and do not depend on each other. Adding or
// removing a field means changing the counts, the list and the text size together.
TEST(CareerSchema, HoldsSevenTablesAnd326Fields) {
  const records::TableSchemas& schema = career_schema();
  ASSERT_EQ(schema.size(), 7u);
  std::size_t fields = 0;
  // Adds up the fields of the tables found, whatever their ids are, so a table under a wrong id
  // still counts here and is caught by the lookups below.
  for (const auto& [id, table] : schema) fields += table.fields.size();
  EXPECT_EQ(fields, 326u);
  struct Expect {
    const char* id;
    const char* name;
    // Counted for each table, because the total alone would not notice a field that moved from one
    // table to another.
    std::size_t fields;
  };
  // The counts make up the total checked above: 25 + 98 + 19 + 110 + 13 + 27 + 34 = 326. A change
  // to one table has to be made in both places.
  const Expect tables[] = {
      {"biWl", "career_managerinfo", 25}, {"FMpz", "competition", 98},           {"mPrV", "career_users", 19},
      {"lyxL", "teams", 110},             {"onMQ", "leagues", 13},               {"zgrE", "career_managerhistory", 27},
      {"qdZF", "leagueteamlinks", 34},
  };
  for (const Expect& t : tables) {
    // Has to stop the test: at() on an id that is not there would throw, and the failure would no
    // longer say which table is missing.
    ASSERT_TRUE(schema.contains(t.id)) << t.id;
    EXPECT_EQ(schema.at(t.id).name, t.name);
    // The message uses the readable name, since the short id says little to someone reading the
    // test output.
    EXPECT_EQ(schema.at(t.id).fields.size(), t.fields) << t.name;
  }
}

TEST(CareerSchema, CarriesTheValueOffsets) {
  const records::TableSchemas& schema = career_schema();
  struct Expect {
    const char* table;
    const char* field;
    const char* name;
    // Added to the number stored in the save to get the real value. It is 64 bits wide so that the
    // sum with a base as low as -2147483648 has room.
    std::int64_t offset;
  };
  // The rows cover the kinds of offset in use. With 1 a stored 0 reads as 1, with -1 it reads as
  // -1 and can stand for none, and a year counted from 1800 reads 1886 for a stored 86. The dates
  // work by plain addition on the yyyymmdd number: 20080101 + 170819 = 20250920. The field uipx
  // appears with -1 in one table and 0 in another, so an offset belongs to the pair of table and
  // field, never to the field id alone.
  const Expect fields[] = {
      {"lyxL", "mCXg", "teamid", 1},           {"mPrV", "NTyS", "clubteamid", -1},
      {"mPrV", "uipx", "userid", -1},          {"biWl", "uipx", "userid", 0},
      {"biWl", "RNQE", "bigwindate", 20080101}, {"biWl", "cFQO", "biglossdate", 20080101},
      {"lyxL", "sjQg", "latitude", -90},       {"lyxL", "NQXQ", "longitude", -180},
      {"lyxL", "Csgu", "utcoffset", -12},      {"lyxL", "yDDQ", "foundationyear", 1800},
      {"lyxL", "yeEP", "assetid", -2147483648}, {"onMQ", "paPI", "level", 1},
      {"zgrE", "XBwS", "bigbuyamount", -1},    {"qdZF", "fNOl", "currenttableposition", 1},
      {"FMpz", "BcJx", "competitionchampionid", -1}, {"FMpz", "LhXN", "competitionid", 0},
  };
  for (const Expect& f : fields) {
    // Both at() calls throw on an unknown id, which fails the test before a wrong entry could be
    // compared. The entry is a pair: first is the readable name, second the offset.
    const auto& entry = schema.at(f.table).fields.at(f.field);
    EXPECT_EQ(entry.first, f.name);
    // The field name is added because the bare offsets repeat, so the two numbers alone would not
    // show which field is wrong.
    EXPECT_EQ(entry.second, f.offset) << f.name;
  }
}

// Every row of the schema, written out here a second time, independently of
// the compiled document the reader uses: a wrong id, name or offset in the
// document (or one row too many) fails here, whereas expectations taken from
// the document itself would pass.
struct SchemaRow {
  // The short id under which the schema files the table. It is repeated in each row so that a row
  // can be checked alone, without knowing where its group began.
  const char* table;
  // The readable table name, also repeated; it must be the same in all rows of a table, since each
  // row is compared with the one name the schema holds.
  const char* table_name;
  // The short field id. It is unique within its table only: the same id may occur in several
  // tables.
  const char* field;
  const char* field_name;
  // The same type as in the expectations above, so the comparison involves no narrowing.
  std::int64_t offset;
};

// The rows are grouped by table for reading, but their order is of no account, because each is
// looked up by its ids. A field shared by several tables needs its own row in each, as the offsets
// may differ: aQrQ, the leagueid, has -1 in career_users, 1 in leagues, 0 in career_managerhistory
// and 1 in leagueteamlinks. League 13 is therefore stored as 14, 12, 13 and 12. Copying an offset
// from a table that has the same field would be a mistake.
const SchemaRow kSchemaRows[] = {
    // biWl: career_managerinfo
    {"biWl", "career_managerinfo", "uipx", "userid", 0},
    {"biWl", "career_managerinfo", "hLVO", "seasonobjectiveresult1", 0},
    {"biWl", "career_managerinfo", "qCMp", "internationalteamid", -1},
    {"biWl", "career_managerinfo", "yDBk", "playersreleasedthisseason", 0},
    {"biWl", "career_managerinfo", "NtPP", "bigwinoppscore", 0},
    {"biWl", "career_managerinfo", "ZqBt", "seasonobjective2", 0},
    {"biWl", "career_managerinfo", "oOJt", "boardconfidence", 0},
    {"biWl", "career_managerinfo", "qpxD", "seasonobjective3", 0},
    {"biWl", "career_managerinfo", "CcXR", "biglossuserscore", 0},
    {"biWl", "career_managerinfo", "FXDL", "bigwinoppteamid", -1},
    {"biWl", "career_managerinfo", "Qkyq", "managerreputation", 0},
    {"biWl", "career_managerinfo", "RNQE", "bigwindate", 20080101},
    {"biWl", "career_managerinfo", "NTyS", "clubteamid", -1},
    {"biWl", "career_managerinfo", "amxm", "biglossoppteamid", -1},
    {"biWl", "career_managerinfo", "cmGX", "wage", 0},
    {"biWl", "career_managerinfo", "cCwQ", "seasonobjectiveresult2", 0},
    {"biWl", "career_managerinfo", "dpNU", "bigwinuserscore", 0},
    {"biWl", "career_managerinfo", "fxjX", "bigwinuserteamid", -1},
    {"biWl", "career_managerinfo", "ojcn", "seasonobjective1", 0},
    {"biWl", "career_managerinfo", "zKrd", "losingstreak", 0},
    {"biWl", "career_managerinfo", "HyfT", "biglossuserteamid", -1},
    {"biWl", "career_managerinfo", "cFQO", "biglossdate", 20080101},
    {"biWl", "career_managerinfo", "zBAe", "seasonobjectiveresult3", 0},
    {"biWl", "career_managerinfo", "OmXJ", "biglossoppscore", 0},
    {"biWl", "career_managerinfo", "UFeS", "totalearnings", 0},
    // FMpz: competition
    {"FMpz", "competition", "LhXN", "competitionid", 0},
    {"FMpz", "competition", "boxi", "finalstadium", 0},
    {"FMpz", "competition", "iYhp", "iscenterpitchflagenabled", 0},
    {"FMpz", "competition", "lbCw", "onpitchgraphics", 0},
    {"FMpz", "competition", "lMgi", "isvanishingsprayenabled", 0},
    {"FMpz", "competition", "mEvK", "adboardplacement", 0},
    {"FMpz", "competition", "oISg", "competitioncolor2b", 0},
    {"FMpz", "competition", "sseO", "colorregion", 0},
    {"FMpz", "competition", "sGFp", "adboardplacementstage", 0},
    {"FMpz", "competition", "trCQ", "competitioncolor2r", 0},
    {"FMpz", "competition", "wUkb", "cornerflagpolecolorenabled", 0},
    {"FMpz", "competition", "Crne", "isstadiumdressingunique", 0},
    {"FMpz", "competition", "JFLa", "isgoallinetechcompenabled", 0},
    {"FMpz", "competition", "JVFc", "replay360degree", 0},
    {"FMpz", "competition", "LptT", "competitioncolor1b", 0},
    {"FMpz", "competition", "OVvg", "hasauthentictarpads", 0},
    {"FMpz", "competition", "PVFq", "badge_rs_champions", -1},
    {"FMpz", "competition", "QATV", "isflamethrowercannonsenabled", 0},
    {"FMpz", "competition", "SDHe", "iswomencompetition", 0},
    {"FMpz", "competition", "UBVd", "isintroconfettienabledstage", 0},
    {"FMpz", "competition", "VYuP", "country_lock", -1},
    {"FMpz", "competition", "WkTt", "authentictarpadboarda", 0},
    {"FMpz", "competition", "WpQQ", "isballplinthenabledstage", 0},
    {"FMpz", "competition", "XDPj", "stanchionflamethrower", 0},
    {"FMpz", "competition", "bbRB", "celebrationmediapen", 0},
    {"FMpz", "competition", "cAOv", "isballplinthenabled", 0},
    {"FMpz", "competition", "eaJf", "competitioncolor1r", 0},
    {"FMpz", "competition", "eWCc", "isrealcompetition", 0},
    {"FMpz", "competition", "fSrS", "customcornerflagpoledesign", 0},
    {"FMpz", "competition", "mJJD", "winterballid", -1},
    {"FMpz", "competition", "nYJI", "competitionimportance", 0},
    {"FMpz", "competition", "rtPH", "subsonbench", 0},
    {"FMpz", "competition", "rtiM", "pitchtarps", 0},
    {"FMpz", "competition", "sBHW", "badge_rs", -1},
    {"FMpz", "competition", "wttu", "celebrationarchedboard", 0},
    {"FMpz", "competition", "zYde", "lowerstadiumdressing", 0},
    {"FMpz", "competition", "Edjp", "crowdregion", 0},
    {"FMpz", "competition", "HzNE", "competitioncolor1g", 0},
    {"FMpz", "competition", "LxhF", "abbapenalties", 0},
    {"FMpz", "competition", "NlGk", "has_var", 0},
    {"FMpz", "competition", "NOYS", "hasstandingcrowd", 0},
    {"FMpz", "competition", "OjRb", "authenticwipe", 0},
    {"FMpz", "competition", "OLCn", "ispitchtarpsenabledstage", 0},
    {"FMpz", "competition", "QgOx", "haslargeflag", 0},
    {"FMpz", "competition", "RDrP", "ishandshakeboardenabled", 0},
    {"FMpz", "competition", "Tfsc", "custombibs", 0},
    {"FMpz", "competition", "TveF", "isgoallinetechcompenabledstage", 0},
    {"FMpz", "competition", "VsCG", "hasvikingclap", 0},
    {"FMpz", "competition", "YXKB", "hasmediarope", 0},
    {"FMpz", "competition", "ccXc", "isuniquetrophypedestalenabled", 0},
    {"FMpz", "competition", "eLCT", "iscompetitionpoleflagenabled", 0},
    {"FMpz", "competition", "eULp", "isstadiumdressinguniquestage", 0},
    {"FMpz", "competition", "foOq", "pitchbranding", 0},
    {"FMpz", "competition", "oVAO", "introconfetti", 0},
    {"FMpz", "competition", "qnKo", "celebrationbackboard", 0},
    {"FMpz", "competition", "vgTY", "player_display_pts", 0},
    {"FMpz", "competition", "wWiT", "competitioncolor2g", 0},
    {"FMpz", "competition", "whZn", "badge_chest", -1},
    {"FMpz", "competition", "yyuB", "isteampitchflagenabledstage", 0},
    {"FMpz", "competition", "BcJx", "competitionchampionid", -1},
    {"FMpz", "competition", "CILP", "isuniqueadboardscompenabled", 0},
    {"FMpz", "competition", "HEBy", "isarchwayenabledstage", 0},
    {"FMpz", "competition", "KnRV", "isteampitchflagenabled", 0},
    {"FMpz", "competition", "KvHw", "crowdskintonecode", 0},
    {"FMpz", "competition", "QMAF", "badge_ls", -1},
    {"FMpz", "competition", "Yxav", "introteamportrait", 0},
    {"FMpz", "competition", "dVuL", "introanthemidle", 0},
    {"FMpz", "competition", "ktYC", "celebrationsponsorboard", 0},
    {"FMpz", "competition", "kyyr", "stadiumcrowdmap", 0},
    {"FMpz", "competition", "ndOL", "authentictarpadboardb", 0},
    {"FMpz", "competition", "ohEW", "iscenterpitchflagenabledstage", 0},
    {"FMpz", "competition", "oUMd", "isinjuryboardenabled", 0},
    {"FMpz", "competition", "pqzM", "ischampionboardenabled", 0},
    {"FMpz", "competition", "yTFE", "goaljingle", 0},
    {"FMpz", "competition", "FGrd", "player_display_ptw_tr", 0},
    {"FMpz", "competition", "KPAn", "languageregion", 1},
    {"FMpz", "competition", "QLFy", "isgoalnetadsenabledstage", 0},
    {"FMpz", "competition", "RFDf", "isvanishingsprayhomeenabled", 0},
    {"FMpz", "competition", "VtHL", "iscompetitionscarfenabled", 0},
    {"FMpz", "competition", "Wwfk", "badge_ls_champions", -1},
    {"FMpz", "competition", "XPMD", "authenticwipeid", 0},
    {"FMpz", "competition", "ffts", "celebrationstage", 0},
    {"FMpz", "competition", "ihFa", "isarchwayenabled", 0},
    {"FMpz", "competition", "jXld", "inflatables", 0},
    {"FMpz", "competition", "lWCv", "goalscoringrecord", 0},
    {"FMpz", "competition", "mobF", "isstadiumdressingenabledstage", 0},
    {"FMpz", "competition", "pxes", "ballid", 0},
    {"FMpz", "competition", "uhiM", "isbannerenabled", 0},
    {"FMpz", "competition", "wdPC", "isstanchionflamethrowerenabledstage", 0},
    {"FMpz", "competition", "wCvf", "isflamethrowercannonsenabledstage", 0},
    {"FMpz", "competition", "xNEj", "badge_chest_champions", -1},
    {"FMpz", "competition", "AfBr", "isgoallinetechhomeleagueenabled", 0},
    {"FMpz", "competition", "Daqz", "goalnetads", 0},
    {"FMpz", "competition", "FtgW", "iscompetitioncrowdcardsenabled", 0},
    {"FMpz", "competition", "JfMJ", "finalballid", -1},
    {"FMpz", "competition", "KUrV", "hasmascot", 0},
    {"FMpz", "competition", "MwHy", "isstadiumdressingenabled", 0},
    {"FMpz", "competition", "UjYK", "presassettwo", 0},
    // mPrV: career_users
    {"mPrV", "career_users", "uipx", "userid", -1},
    {"mPrV", "career_users", "AEUQ", "sponsorid", -1},
    {"mPrV", "career_users", "BneM", "leagueseasonmessagesent", 0},
    {"mPrV", "career_users", "HdeP", "firstname", 0},
    {"mPrV", "career_users", "SDHe", "iswomencompetition", 0},
    {"mPrV", "career_users", "cwpY", "iswomeninternationalcompetition", 0},
    {"mPrV", "career_users", "rREd", "surname", 0},
    {"mPrV", "career_users", "zvSh", "agentname", 0},
    {"mPrV", "career_users", "GzsD", "playertype", -1},
    {"mPrV", "career_users", "daeI", "nationalteamid", -1},
    {"mPrV", "career_users", "Hwev", "usertype", -1},
    {"mPrV", "career_users", "NTyS", "clubteamid", -1},
    {"mPrV", "career_users", "aQrQ", "leagueid", -1},
    {"mPrV", "career_users", "cmGX", "wage", 0},
    {"mPrV", "career_users", "xnfZ", "commonname", 0},
    {"mPrV", "career_users", "CXJt", "seasoncount", 0},
    {"mPrV", "career_users", "MEjD", "goalnews", 0},
    {"mPrV", "career_users", "NGIq", "nationalityid", 0},
    {"mPrV", "career_users", "XGBd", "primarycompobjid", 0},
    // lyxL: teams
    {"lyxL", "teams", "mCXg", "teamid", 1},
    {"lyxL", "teams", "dUTO", "stadiummowpattern_code", 0},
    {"lyxL", "teams", "gCAn", "goalnetstanchioncolor2b", 0},
    {"lyxL", "teams", "hPku", "penaltytakerid", -1},
    {"lyxL", "teams", "kzMW", "trait1vweak", 0},
    {"lyxL", "teams", "sqra", "hassuncanthem", 0},
    {"lyxL", "teams", "zqra", "domesticcups", 0},
    {"lyxL", "teams", "BZQX", "goalnetstanchioncolor2r", 0},
    {"lyxL", "teams", "FVzk", "captainid", -1},
    {"lyxL", "teams", "NQXQ", "longitude", -180},
    {"lyxL", "teams", "QSnJ", "clubworth", 0},
    {"lyxL", "teams", "TehK", "teamstadiumcapacity", 0},
    {"lyxL", "teams", "Tnbc", "goalnetstanchioncolor1b", 0},
    {"lyxL", "teams", "WELo", "goalnetstanchioncolor1r", 0},
    {"lyxL", "teams", "WiRV", "longkicktakerid", -1},
    {"lyxL", "teams", "XDPj", "stanchionflamethrower", 0},
    {"lyxL", "teams", "XpxO", "cksupport6", 0},
    {"lyxL", "teams", "ZKAU", "uefa_consecutive_wins", 0},
    {"lyxL", "teams", "cwNn", "cksupport2", 0},
    {"lyxL", "teams", "hXEu", "profitability", 0},
    {"lyxL", "teams", "kjiI", "pitchwear", 0},
    {"lyxL", "teams", "mIWR", "buildupplay", 0},
    {"lyxL", "teams", "nzJx", "cksupport3", 0},
    {"lyxL", "teams", "rLZx", "form", 0},
    {"lyxL", "teams", "sitE", "cksupport7", 0},
    {"lyxL", "teams", "tYEa", "cornerflagpolecolor", 0},
    {"lyxL", "teams", "vFwL", "playsurfacetype", 0},
    {"lyxL", "teams", "xcde", "leftcornerkicktakerid", -1},
    {"lyxL", "teams", "CauK", "stadiumgoalnetstyle", 0},
    {"lyxL", "teams", "Edjp", "crowdregion", 0},
    {"lyxL", "teams", "FcOK", "popularity", 0},
    {"lyxL", "teams", "Gjri", "numtransfersin", 0},
    {"lyxL", "teams", "IIKl", "personalityid", 0},
    {"lyxL", "teams", "MQCj", "opponentstrongthreshold", -100},
    {"lyxL", "teams", "NOYS", "hasstandingcrowd", 0},
    {"lyxL", "teams", "NSMy", "genericint1", -1},
    {"lyxL", "teams", "PccS", "favoriteteamsheetid", -1},
    {"lyxL", "teams", "PNLv", "goalnetstanchioncolor1g", 0},
    {"lyxL", "teams", "QgOx", "haslargeflag", 0},
    {"lyxL", "teams", "SqFN", "midfieldrating", 0},
    {"lyxL", "teams", "Uwwk", "throwerright", 0},
    {"lyxL", "teams", "UAKP", "attackrating", 0},
    {"lyxL", "teams", "VsCG", "hasvikingclap", 0},
    {"lyxL", "teams", "YTAn", "prev_el_champ", 0},
    {"lyxL", "teams", "aArc", "ethnicity", 1},
    {"lyxL", "teams", "aDMz", "trait1vstrong", 0},
    {"lyxL", "teams", "eLCT", "iscompetitionpoleflagenabled", 0},
    {"lyxL", "teams", "oEoM", "goalnetstanchioncolor2g", 0},
    {"lyxL", "teams", "ppLE", "domesticprestige", 0},
    {"lyxL", "teams", "pqZD", "flamethrowercannon", 0},
    {"lyxL", "teams", "xPHY", "throwerleft", 0},
    {"lyxL", "teams", "yeEP", "assetid", -2147483648},
    {"lyxL", "teams", "zHfR", "matchdaydefenserating", 0},
    {"lyxL", "teams", "Csgu", "utcoffset", -12},
    {"lyxL", "teams", "EveZ", "gender", 0},
    {"lyxL", "teams", "Gzty", "teamcolor3b", 0},
    {"lyxL", "teams", "KvHw", "crowdskintonecode", 0},
    {"lyxL", "teams", "KzYP", "teamcolor2r", 0},
    {"lyxL", "teams", "LfBw", "freekicktakerid", -1},
    {"lyxL", "teams", "PcIL", "teamcolor2b", 0},
    {"lyxL", "teams", "TdUB", "presassetone", 0},
    {"lyxL", "teams", "Tsda", "teamcolor3r", 0},
    {"lyxL", "teams", "WLKn", "leftfreekicktakerid", -1},
    {"lyxL", "teams", "WvVx", "trainingstadium", 0},
    {"lyxL", "teams", "edvw", "internationalprestige", 0},
    {"lyxL", "teams", "erSL", "rivalteam", 1},
    {"lyxL", "teams", "fSIH", "cksupport9", 0},
    {"lyxL", "teams", "jmRz", "matchdayattackrating", 0},
    {"lyxL", "teams", "jfmo", "genericbanner", 0},
    {"lyxL", "teams", "lWTE", "teamcolor1r", 0},
    {"lyxL", "teams", "mgAw", "cksupport5", 0},
    {"lyxL", "teams", "nXaF", "defensivedepth", 1},
    {"lyxL", "teams", "pNIL", "cityid", 0},
    {"lyxL", "teams", "sqCP", "matchdayoverallrating", 0},
    {"lyxL", "teams", "tFoZ", "cksupport1", 0},
    {"lyxL", "teams", "yhYg", "uefa_el_wins", 0},
    {"lyxL", "teams", "BdXK", "hastifo", 0},
    {"lyxL", "teams", "EVjc", "teamcolor1b", 0},
    {"lyxL", "teams", "HHDP", "matchdaymidfieldrating", 0},
    {"lyxL", "teams", "LOZj", "stadiumgoalnetpattern", 0},
    {"lyxL", "teams", "MbYC", "powid", -1},
    {"lyxL", "teams", "MLlE", "genericint2", -1},
    {"lyxL", "teams", "TPvg", "trait1vequal", 0},
    {"lyxL", "teams", "Umue", "opponentweakthreshold", -100},
    {"lyxL", "teams", "UrDD", "teamcolor1g", 0},
    {"lyxL", "teams", "VtHL", "iscompetitionscarfenabled", 0},
    {"lyxL", "teams", "WwbT", "skinnyflags", 0},
    {"lyxL", "teams", "btsS", "defenserating", 0},
    {"lyxL", "teams", "cpXo", "leaguetitles", 0},
    {"lyxL", "teams", "fBiX", "rightcornerkicktakerid", -1},
    {"lyxL", "teams", "gZYN", "cksupport8", 0},
    {"lyxL", "teams", "hJha", "uefa_cl_wins", 0},
    {"lyxL", "teams", "igKs", "uefa_uecl_wins", 0},
    {"lyxL", "teams", "kfND", "hassubstitutionboard", 0},
    {"lyxL", "teams", "lzGH", "pitchcolor", 0},
    {"lyxL", "teams", "pxes", "ballid", 0},
    {"lyxL", "teams", "pbQy", "cksupport4", 0},
    {"lyxL", "teams", "rags", "teamcolor2g", 0},
    {"lyxL", "teams", "sjQg", "latitude", -90},
    {"lyxL", "teams", "uhiM", "isbannerenabled", 0},
    {"lyxL", "teams", "yDDQ", "foundationyear", 1800},
    {"lyxL", "teams", "zgDG", "jerseytype", 0},
    {"lyxL", "teams", "AUsv", "teamname", 0},
    {"lyxL", "teams", "FtgW", "iscompetitioncrowdcardsenabled", 0},
    {"lyxL", "teams", "HNrf", "youthdevelopment", 0},
    {"lyxL", "teams", "IOSv", "pitchlinecolor", 0},
    {"lyxL", "teams", "Olxh", "teamcolor3g", 0},
    {"lyxL", "teams", "TxVD", "rightfreekicktakerid", -1},
    {"lyxL", "teams", "UERs", "overallrating", 0},
    {"lyxL", "teams", "UjYK", "presassettwo", 0},
    // onMQ: leagues
    {"onMQ", "leagues", "aQrQ", "leagueid", 1},
    {"onMQ", "leagues", "JtdE", "leaguetype", 0},
    {"onMQ", "leagues", "SDHe", "iswomencompetition", 0},
    {"onMQ", "leagues", "JGZu", "isinternationalleague", 0},
    {"onMQ", "leagues", "eLCT", "iscompetitionpoleflagenabled", 0},
    {"onMQ", "leagues", "hXTp", "iswithintransferwindow", 0},
    {"onMQ", "leagues", "ilBe", "leaguetimeslice", 0},
    {"onMQ", "leagues", "paPI", "level", 1},
    {"onMQ", "leagues", "VtHL", "iscompetitionscarfenabled", 0},
    {"onMQ", "leagues", "WDGJ", "countryid", 0},
    {"onMQ", "leagues", "uhiM", "isbannerenabled", 0},
    {"onMQ", "leagues", "FtgW", "iscompetitioncrowdcardsenabled", 0},
    {"onMQ", "leagues", "HEQX", "leaguename", 0},
    // zgrE: career_managerhistory
    {"zgrE", "career_managerhistory", "JMld", "artificialkey", 0},
    {"zgrE", "career_managerhistory", "edBU", "leagueobjective", 0},
    {"zgrE", "career_managerhistory", "jpwC", "continentalcuptrophies", 0},
    {"zgrE", "career_managerhistory", "mCXg", "teamid", 0},
    {"zgrE", "career_managerhistory", "zhaq", "tableposition", 0},
    {"zgrE", "career_managerhistory", "IoBz", "goals_against", 0},
    {"zgrE", "career_managerhistory", "aiyv", "forfeits", 0},
    {"zgrE", "career_managerhistory", "BOIU", "domestic_cup_objective", -1},
    {"zgrE", "career_managerhistory", "NouO", "domestic_cup_result", -1},
    {"zgrE", "career_managerhistory", "Yyym", "points", 0},
    {"zgrE", "career_managerhistory", "cxMK", "losses", 0},
    {"zgrE", "career_managerhistory", "tyaM", "bigsellamount", -1},
    {"zgrE", "career_managerhistory", "vSuE", "jobsecurityscore", 0},
    {"zgrE", "career_managerhistory", "NJUU", "games_played", 0},
    {"zgrE", "career_managerhistory", "XBwS", "bigbuyamount", -1},
    {"zgrE", "career_managerhistory", "aQrQ", "leagueid", 0},
    {"zgrE", "career_managerhistory", "npBO", "leaguetrophies", 0},
    {"zgrE", "career_managerhistory", "uQOP", "domesticcuptrophies", 0},
    {"zgrE", "career_managerhistory", "vojK", "season", 0},
    {"zgrE", "career_managerhistory", "zjtP", "wins", 0},
    {"zgrE", "career_managerhistory", "EBvI", "draws", 0},
    {"zgrE", "career_managerhistory", "EwYk", "goals_for", 0},
    {"zgrE", "career_managerhistory", "FHUc", "europe_cup_objective", -1},
    {"zgrE", "career_managerhistory", "HBwC", "leagueobjectiveresult", 0},
    {"zgrE", "career_managerhistory", "JkVn", "bigsellplayername", 0},
    {"zgrE", "career_managerhistory", "XjNj", "bigbuyplayername", 0},
    {"zgrE", "career_managerhistory", "VnHz", "europe_cup_result", -1},
    // qdZF: leagueteamlinks
    {"qdZF", "leagueteamlinks", "JMld", "artificialkey", 0},
    {"qdZF", "leagueteamlinks", "gazb", "homegf", 0},
    {"qdZF", "leagueteamlinks", "mCXg", "teamid", 1},
    {"qdZF", "leagueteamlinks", "vjer", "unbeatenaway", 0},
    {"qdZF", "leagueteamlinks", "BgxX", "highestpossible", 0},
    {"qdZF", "leagueteamlinks", "BPRm", "objective", 0},
    {"qdZF", "leagueteamlinks", "CLrO", "yettowin", 0},
    {"qdZF", "leagueteamlinks", "JPKL", "hasachievedobjective", 0},
    {"qdZF", "leagueteamlinks", "MDeW", "previousyeartableposition", 1},
    {"qdZF", "leagueteamlinks", "Unns", "awaygf", 0},
    {"qdZF", "leagueteamlinks", "oQGq", "homelosses", 0},
    {"qdZF", "leagueteamlinks", "txAm", "awaywins", 0},
    {"qdZF", "leagueteamlinks", "HjBw", "homedraws", 0},
    {"qdZF", "leagueteamlinks", "QMes", "awaylosses", 0},
    {"qdZF", "leagueteamlinks", "Yyym", "points", 0},
    {"qdZF", "leagueteamlinks", "cMyO", "unbeatenallcomps", 0},
    {"qdZF", "leagueteamlinks", "Ogsy", "teamlongform", 0},
    {"qdZF", "leagueteamlinks", "QbIe", "nummatchesplayed", 0},
    {"qdZF", "leagueteamlinks", "WWGU", "homega", 0},
    {"qdZF", "leagueteamlinks", "aQrQ", "leagueid", 1},
    {"qdZF", "leagueteamlinks", "fNOl", "currenttableposition", 1},
    {"qdZF", "leagueteamlinks", "pBOj", "grouping", 0},
    {"qdZF", "leagueteamlinks", "uruv", "awayga", 0},
    {"qdZF", "leagueteamlinks", "MCMq", "unbeatenhome", 0},
    {"qdZF", "leagueteamlinks", "OcBo", "actualvsexpectations", 0},
    {"qdZF", "leagueteamlinks", "VDJP", "unbeatenleague", 0},
    {"qdZF", "leagueteamlinks", "VfPr", "lastgameresult", -1},
    {"qdZF", "leagueteamlinks", "hzrF", "teamshortform", 0},
    {"qdZF", "leagueteamlinks", "oxHc", "homewins", 0},
    {"qdZF", "leagueteamlinks", "vmpt", "awaydraws", 0},
    {"qdZF", "leagueteamlinks", "wEjP", "champion", 0},
    {"qdZF", "leagueteamlinks", "wTTa", "teamform", 0},
    {"qdZF", "leagueteamlinks", "HtAc", "highestprobable", 0},
    {"qdZF", "leagueteamlinks", "PSlV", "prevleagueid", 1},
};

TEST(CareerSchema, EveryRowMatchesAnIndependentCopy) {
  // Held by reference, which is fine as the object is shared and constant; the test cannot alter
  // what later tests see.
  const records::TableSchemas& schema = career_schema();
  // Counts the rows of the list by table id. After the loop these counts are what reveals fields
  // that the schema has and the list lacks.
  std::map<std::string, std::size_t> fields_per_table;
  for (const SchemaRow& row : kSchemaRows) {
    // Adds the table and field ids to each failure inside the loop, so the checks below need no
    // message of their own. The first part is made a std::string because two char pointers cannot
    // be joined with +.
    SCOPED_TRACE(std::string(row.table) + " " + row.field);
    // Done before the checks, as the count describes the list and not what was found in the
    // schema.
    ++fields_per_table[row.table];
    auto table = schema.find(row.table);
    // Ends the test when the table is unknown; the next line would otherwise dereference the end
    // iterator. The price is that the remaining rows are then not checked.
    ASSERT_NE(table, schema.end());
    // Checked again for each row of the table, so a mistyped name in the list itself is noticed
    // too.
    EXPECT_EQ(table->second.name, row.table_name);
    auto field = table->second.fields.find(row.field);
    // The same guard for the field. Because the lookup is made inside the table's own fields, a
    // field filed under the wrong table is missed here even if its id exists elsewhere.
    ASSERT_NE(field, table->second.fields.end());
    EXPECT_EQ(field->second.first, row.field_name);
    // A wrong offset does not stop the loop, so one run lists all the fields whose name or offset
    // differs.
    EXPECT_EQ(field->second.second, row.offset);
  }
  // Pins the length of the list itself. The loop would pass just as well if rows had been deleted
  // from it, so its size has to be fixed separately.
  EXPECT_EQ(std::size(kSchemaRows), 326u);
  // The loop has shown that each listed table exists in the schema. Equal numbers of tables then
  // mean that the schema has none beyond them.
  EXPECT_EQ(schema.size(), fields_per_table.size());
  // The same reasoning for the fields: if all listed fields were found and the counts agree, the
  // schema has no extra one. A row listed twice would raise the count and fail here as well. For a
  // table that is not in the list, operator[] creates a count of 0, which does not match a table
  // with fields. The map is not const for that reason.
  for (const auto& [id, table] : schema) EXPECT_EQ(table.fields.size(), fields_per_table[id]) << id;
}

TEST(CareerSchema, DocumentIsTheCompiledText) {
  // The raw text, before any parsing. The tests above look at the parsed result, which would be
  // the same with other spacing or line ends.
  std::string_view text = career_schema_document();
  // The size is in bytes and includes the final line feed. Any edit to the document that changes
  // its length has to be followed by a new number here.
  EXPECT_EQ(text.size(), 9939u);
  // A single line feed is the last byte; it would be easy to lose when the text is produced or
  // embedded again.
  EXPECT_EQ(text.back(), '\n');
  // Shows the layout byte for byte: two spaces of indentation, spaces after the outer colons, but
  // none inside a field's entry. The first field is userid with offset 0, the same as the first
  // row of the list above.
  EXPECT_TRUE(text.starts_with("{\n  \"biWl\": {\"name\": \"career_managerinfo\", \"fields\": {\"uipx\":[\"userid\",0],"));
}

TEST(CareerSchema, ConcurrentFirstCallsShareOneParse) {
  // Sized in advance, so each thread has its own slot and the vector never reallocates while they
  // write. No lock is needed because no two threads touch the same element.
  std::vector<const records::TableSchemas*> seen(8);
  std::vector<std::thread> threads;
  // The index is captured by value: by reference, a thread could see it after the loop had moved
  // on and write to another slot, or past the last one. The remaining names are captured by
  // reference and stay alive until the joins. Taking the address of the result works because
  // career_schema() returns a reference to an object that outlives the call.
  for (std::size_t k = 0; k < seen.size(); ++k) threads.emplace_back([&, k] { seen[k] = &career_schema(); });
  // Joining makes the writes of the threads visible here, so the slots may be read afterwards
  // without further synchronisation. It is also required before the vector goes away, since
  // destroying a thread that can still be joined ends the program.
  for (auto& t : threads) t.join();
  // Compares addresses, not contents: two separate parses would have equal contents and still be
  // two objects. With equal addresses, references kept by different callers all point to the same
  // schema.
  for (const auto* s : seen) EXPECT_EQ(s, seen.front());
}

}  // namespace
}  // namespace kvn::careers
