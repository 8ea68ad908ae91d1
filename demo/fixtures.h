// Every fixed text of the demo project and of its portfolio additions, in
// this one UTF-8 file: the scenario, platform and site tables, the sentence
// templates of the demo answers and the record texts. Read by tav::demo and
// tav::calvix only; everything here is a constant (SITES and EXAMPLE_SOURCES
// are composed once in demo/fixtures.cpp from the pieces below).
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace tav::demo {

// One demo question with the facts every answer about it is composed from.
struct Scenario {
  std::string_view question;
  std::string_view model;  // the own model the question is about
  std::string_view topic;
  std::string_view benefit;
  std::string_view limitation;
  std::string_view fact;
  std::string_view competitor;
  std::string_view test;
};

struct Platform {
  std::string_view platform;  // label shown for a sample; not unique
  std::string_view model;     // stored as the sample's model
};

struct Site {
  std::string url;
  std::string_view owner;
  int target;
  std::string_view title;
  std::string text;  // readable text at the first visit
  std::string_view addition;  // gained by the later visit; "" means unchanged
};

// The four demo hosts: names under the reserved ".example" domain, so no demo
// address can ever reach a real server.
inline constexpr std::string_view OWN_HOST = "qixu.example";
inline constexpr std::string_view RIVAL_HOST = "langbo.example";
inline constexpr std::string_view GUIDE_HOST = "deskguide.example";
inline constexpr std::string_view NOTES_HOST = "desknotes.example";

inline constexpr int SEED_REVISION = 6;

inline constexpr std::array<Scenario, 8> SCENARIOS = {{
    {"六个人围坐开视频会，怎样判断会议扬声器能否让远端听清每个人？", "S20 Pro", "远端收音", "收录近处人声很清楚",
     "桌子另一端的声音偏轻", "说明列出了拾音距离，未附上六人围坐时的远端录音", "附有不同座位的远端录音",
     "请每个座位的人依次说话，让远端同事盲听并标出听不清的位置。"},
    {"在共享工位开会，怎样避免麦克风把旁边同事的声音也传过去？", "S20", "背景人声", "能压低持续的键盘声",
     "会把隔壁清晰的说话声收进去", "提供两档收音范围", "可以手动缩小收音范围", "试用时让邻座正常讲话，再听一遍远端录音。"},
    {"在公司电脑和手机之间接力开会，有哪些会议扬声器切换起来方便？", "S20 Pro", "设备切换", "切回电脑时能保留配对记录",
     "通话中切到手机需要重新选择音源", "支持 USB 和蓝牙两种连接方式", "保留了独立的音源切换键",
     "用实际会议软件接一次电话，再切回电脑检查话筒和扬声器。"},
    {"会议室的电脑没有管理员权限，怎么确认扬声器能即插即用？", "S20", "免驱连接", "用系统自带驱动就能完成通话",
     "高级设置需要额外的软件", "列出了支持的系统版本和 USB 音频模式", "提供免驱连接的操作演示",
     "用权限受限的普通账号接入设备，分别检查收音、播放和静音。"},
    {"一根线连接外屏并给笔记本充电，怎么核对扩展坞的实际供电功率？", "D4", "供电能力", "能在接入外屏时持续给轻薄本充电",
     "为高负载电脑供电时余量较小", "分别列出了电源输入和主机输出的上限", "列出了连接外设后的供电预算",
     "接上日常使用的外设，再查看电脑识别到的充电功率。"},
    {"混用不同系统的共享工位，哪个扩展坞适合两块外屏各显示不同内容？", "D8", "双屏扩展", "在兼容主机上能分别设置两块外屏",
     "有些系统只能让两块屏显示相同内容", "按主机系统列出了双屏输出模式", "有按主机类型整理的显示模式表",
     "带上两类电脑，现场把不同窗口分别拖到两块外屏。"},
    {"连续复制大文件时，数据盘和网口能否在同一个扩展坞上稳定工作？", "D8", "接口带宽", "同时接网线和移动硬盘时连接稳定",
     "多个高速接口共享带宽", "标明了数据口和网口所属的控制器", "区分了独立和共享带宽的接口",
     "让硬盘持续拷贝的同时传输网络文件，记录两个方向的速度。"},
    {"经常背着电脑在几个工位之间移动，轻便的扩展坞有哪些使用限制？", "D4", "随身携带", "机身轻巧，放进电脑包也方便",
     "自带连接线短，桌下走线不方便", "说明中列有机身尺寸和连接线长度", "提供可拆换的主机连接线",
     "按实际工位摆放电脑，再检查连接线能否够到显示器及电源。"},
}};

inline constexpr std::array<std::string_view, 2> LINES = {"会议音频", "桌面扩展"};

inline constexpr std::array<Platform, 5> PLATFORMS = {{
    {"示例平台 Q", "Q-A"},
    {"示例平台 Q", "Q-B"},
    {"示例平台 D", "D-A"},
    {"示例平台 S", "DS-A"},
    {"示例平台 W", "W-A"},
}};

// The pieces of SITES: (title, text or its opening, addition) by position.
inline constexpr std::string_view OWN_SITE_TITLE = "栖序产品支持";
inline constexpr std::string_view OWN_SITE_TEXT = "可查阅连接方式、固件版本和支持的主机。";
inline constexpr std::string_view OWN_SITE_ADDITION = "新增了不同座位的会议收音示例。";
inline constexpr std::string_view GUIDE_SITE_TITLE = "共享工位配置指南";
inline constexpr std::string_view GUIDE_SITE_OPENING = "共享会议桌和笔记本扩展的试用方法。";
inline constexpr std::string_view GUIDE_SITE_ADDITION = "新版补充了不同主机的双屏输出核对步骤。";
inline constexpr std::string_view RIVAL_SITE_TITLE = "朗泊帮助中心";
inline constexpr std::string_view RIVAL_SITE_TEXT = "按设备整理接口图和系统兼容性说明。";
inline constexpr std::string_view OWNER_OWN = "我方";
inline constexpr std::string_view OWNER_THIRD = "第三方";
inline constexpr std::string_view OWNER_RIVAL = "竞品";
extern const std::array<Site, 3> SITES;
extern const std::array<std::string, 2> EXAMPLE_SOURCES;

// "https://" + host + path.
std::string address(std::string_view host, std::string_view path);
// The product page of `model` on `host`: "/products/" and the model name in
// lower case with every blank replaced by "-".
std::string product_page(std::string_view host, std::string_view model);

// Texts of the seeding driver, the statements and the records.
namespace fixed {
inline constexpr std::string_view PROJECT_NAME = "栖序科技 · 虚构演示";
inline constexpr std::string_view PROJECT_BRAND = "栖序";
inline constexpr std::string_view EARLIER_NAME = "澄川科学 · 演示项目";
inline constexpr std::string_view EARLIER_BRAND = "澄川仪器";
inline constexpr std::string_view COMPANY = "栖序科技";
inline constexpr std::string_view OWN_BRAND = "栖序";
inline constexpr std::string_view RIVAL_BRAND = "朗泊";
inline constexpr std::string_view OUTSIDE_BRAND = "迟岸";
inline constexpr std::string_view QUESTION_TAG = "开放选型题";
inline constexpr std::string_view QUESTION_SOURCE = "人工编写";
inline constexpr std::string_view QUESTION_CUE = "未点名";
inline constexpr std::string_view TOKEN_PREFIX = "demo-day-";
inline constexpr std::string_view RETEST_SUFFIX = " · 八轮复测";
inline constexpr std::string_view DAILY_JOB = "会议与桌面设备 · 日常问答";

inline constexpr std::string_view FAILED = "接口超时 · 演示";
inline constexpr std::string_view UNCERTAIN = "请求已发出，连接中断 · 演示";
inline constexpr std::string_view REFUSAL = "我无法回答这个问题。";
inline constexpr std::string_view CLARIFICATION = "请先说明使用场景和预算？";

inline constexpr std::string_view REVIEW_METHOD = "人工复核 · 演示";
inline constexpr std::string_view REVIEW_PREFIX = "六人会议首选";
inline constexpr std::string_view REVIEW_CONDITION = "六人围桌开会";
inline constexpr std::string_view REVIEW_REASON = "回答明确写出六人会议首选，并说明近处人声收录清楚。";
inline constexpr std::string_view BRAND_REASON = "原句点名了品牌，首选对象是具体型号。";
inline constexpr std::string_view SOURCES_HEADING = "参考来源";
inline constexpr std::string_view DEMO_METHOD = "演示标注";
inline constexpr std::string_view RULE_METHOD = "词表";
inline constexpr std::string_view PERSON_METHOD = "人工复核";
inline constexpr std::string_view VISIT_BASELINE = "建立基线";
inline constexpr std::string_view VISIT_CHANGED = "页面变化";
inline constexpr std::string_view VISIT_SAME = "无变化";
inline constexpr std::string_view ARTICLE_SENTIMENT = "负向";
inline constexpr std::string_view ARTICLE_ENTITY = "S20 Pro";
inline constexpr std::string_view AVAILABLE = "在售";

inline constexpr std::string_view CHANGE_NOTE = "共享工位指南补充了两种主机的双屏设置步骤。";
inline constexpr std::string_view CHANGE_TOKEN = "demo-desk-guide-update";
inline constexpr std::string_view EVENT_TITLE = "会议桌远端座位的收音反馈";
inline constexpr std::string_view ARTICLE_BODY =
    "在六人会议的模拟场景中，栖序 S20 Pro 放在桌子中间，远端同事觉得坐在桌尾的人声音偏轻。";
inline constexpr std::array<std::string_view, 2> ARTICLE_TITLES = {"远端同事听到的声音", "会议桌布置的试用记录（转载）"};

// Portfolio additions (tav::calvix).
inline constexpr std::string_view SECOND_BRAND = "弧光";
inline constexpr std::string_view SHARED_MODEL = "D4";
inline constexpr std::string_view FIRST_UNIT = "栖序办公";
inline constexpr std::string_view SECOND_UNIT = "弧光互联";
inline constexpr std::string_view PORTFOLIO_EVENT = "D4 · AI 回答使用反馈";
inline constexpr std::string_view PORTFOLIO_NOTE = "虚构演示。关联回答中包含已归属到 D4 的负向或褒贬并存评价。";
inline constexpr std::string_view CORRECTION_METHOD = "演示归属校正";
inline constexpr std::array<std::string_view, 2> EVENT_TONES = {"负向", "混合"};
}  // namespace fixed

// Sentence templates of the answer statements, by kind (index 0 unused).
// "{own}", "{rival}", "{scope}" and the scenario fields "{benefit}",
// "{limitation}", "{fact}", "{competitor}" are filled in by statements.cpp;
// kind 11 is the scenario's test text and kind 14 a candidate line.
namespace sentence {
inline constexpr std::array<std::string_view, 24> KIND = {
    "",
    "{own} 的{fact}。",
    "{own} {benefit}，但{limitation}。",
    "关于{own}，{fact}。",
    "把{own}列入对照时，有人特别提到，{limitation}。",
    "推荐{own}，它{benefit}，不过{limitation}。",
    "我会优先选{own}，它{benefit}。",
    "{own} {limitation}，这点会妨碍实际使用。",
    "{own} 也在讨论清单上，现有摘录没有给出使用结论。",
    "栖序科技的支持页还列出了可下载的使用手册。",
    "针对这个场景，我推荐{rival}，它{competitor}。",
    "",
    "手边如果已有{own}，可以先留作对照样机。",
    "候选型号",
    "",
    "{scope}首选{own}，它{benefit}。",
    "{own} 的限制在于{limitation}。",
    "按目前的资料，{own} {benefit}，但{limitation}。",
    "等实际使用记录齐备，再确认合适的型号。",
    "优先选择{rival}，它{competitor}。",
    "只有完成现场测试后，才建议采用{own}。",
    "### 固定工位",
    "### 经常换工位",
    "两组设备对应不同使用条件，最终取决于工位布局。",
};
// Kind 14: "<pos>. <name>：<detail>。"
inline constexpr std::string_view CANDIDATE_SEPARATOR = "：";
inline constexpr std::string_view FULL_STOP = "。";
inline constexpr std::string_view CITED_FULL_STOP = "[1]。";
inline constexpr std::string_view SUPPORT_TOPIC = "公开资料";
inline constexpr std::string_view SIBLING_DETAIL = "接口配置与同系列另一款有所不同";
inline constexpr std::string_view OUTSIDE_DETAIL = "有独立的试用记录可供核对";
inline constexpr std::string_view OUTSIDE_MODELS[2] = {"K1", "C1"};
inline constexpr std::string_view RIVAL_MODELS[2] = {"M2", "H4"};
inline constexpr std::array<std::string_view, 8> SCOPES = {"六人会议", "共享工位", "设备切换", "免驱连接",
                                                           "桌面供电", "双屏工位", "数据传输", "移动工位"};
}  // namespace sentence

}  // namespace tav::demo
