# -*- coding: utf-8 -*-
"""Texts used by make_population.py. All written for this population.

Markers inside texts: [[...]] becomes a link, {{...}} becomes bold, a line
feed inside one text becomes a <br>. None of these changes the visible text.
"""

# ---------------------------------------------------------------- articles
# Each article: (topic, title, [paragraphs]).

ZH_HANS = [
    ("news", "地铁12号线东段今日开通试运营", [
        "记者从市轨道交通集团获悉，地铁12号线东段今天上午9时正式开通试运营，全长18.6公里，共设车站11座，其中换乘站4座。",
        "东段开通后，从城东新区到市中心的通勤时间将由原来的一个多小时缩短到35分钟左右。首班车时间为6:00，末班车时间为22:30，高峰时段行车间隔约4分钟。",
        "试运营初期，票价按现行线网票价执行，起步价2元，可使用交通卡、手机扫码及银联闪付进站。",
        "家住东湖花园的王女士一早就带着孩子来体验：“以前上班要倒两趟公交，现在出门走五分钟就是地铁站，方便多了。”",
        "为保障开通首日秩序，各车站增派了志愿者和安保人员，部分客流较大的车站在早高峰期间实行限流措施。",
        "据介绍，12号线西段目前正在进行设备调试，预计明年年底前具备开通条件。届时全线贯通，将串联起城市东西两大片区。",
        "运营方提醒乘客，试运营期间如遇临时调整，将通过官方微博和车站广播及时发布，请以现场公告为准。",
    ]),
    ("shop", "【新品】静音家用空气净化器 KJ-300 除甲醛 除PM2.5", [
        "适用面积：25-40平方米，颗粒物洁净空气量300立方米/小时。",
        "三层复合滤网：初效滤网拦截毛发和大颗粒灰尘，{{HEPA滤网}}过滤PM2.5，活性炭层吸附甲醛、异味。",
        "睡眠模式下运行噪音低至28分贝，夜间自动调暗指示灯，不影响休息。",
        "支持手机APP远程控制，可实时查看室内空气质量和滤网剩余寿命。",
        "价格：￥1299（活动价￥999，限前500名）",
        "包装清单：主机×1、复合滤网×1（已安装）、说明书×1、保修卡×1",
        "售后服务：整机保修一年，电机保修三年，7天无理由退换。",
        "温馨提示：滤网属于耗材，建议每6个月更换一次，不在保修范围内。",
    ]),
    ("forum", "求助：笔记本开机黑屏，风扇在转，怎么办？", [
        "昨天晚上还好好的，今天早上一开机就黑屏，电源灯亮，风扇也在转，就是屏幕没反应。外接显示器也没有信号。电脑是三年前买的，一直没出过问题，求各位大神指点。",
        "先试试长按电源键15秒放电，然后拔掉电源适配器和电池（如果能拆的话），过几分钟再开机。",
        "可能是内存条接触不良。拆开后盖把内存拔下来，用橡皮擦擦金手指，再插回去试试。我上次就是这个问题。",
        "谢谢楼上两位！放电试了没用，下午去买个螺丝刀拆开看看内存。",
        "如果外接显示器也不亮，大概率不是屏幕的问题。要是内存也排除了，建议直接送修，别自己折腾主板。",
        "更新一下：擦了内存条之后能开机了！果然是接触不良，感谢3楼，结贴。",
    ]),
    ("blog", "周末骑行西湖：从断桥到杨公堤", [
        "上周六天气特别好，约了两个老同学一起去西湖骑车。早上七点多就出发了，那个时间游客还不多，湖边很安静。",
        "我们从断桥附近租了共享单车，沿着北山街往西骑。路过孤山的时候停下来拍了几张照片，荷花已经开了一大半。",
        "白堤上禁止骑车，所以我们推着车走了一段。路上遇到一位大爷在练书法，用大毛笔蘸水在地上写字，围观的人不少。",
        "中午在曲院风荷旁边找了家小馆子，点了西湖醋鱼、龙井虾仁和东坡肉。醋鱼说实话一般，虾仁倒是很新鲜。",
        "下午沿杨公堤骑回去，这一段树荫很多，骑起来很舒服。全程大概二十公里，不算累。",
        "小贴士：周末上午十点以后人会非常多，建议早点去；另外湖边有些路段不能骑车，注意看指示牌。",
    ]),
    ("notice", "关于2025年春节期间物流配送安排的通知", [
        "尊敬的顾客：",
        "春节将至，受快递公司停运影响，本店发货安排调整如下：",
        "1月20日（腊月廿一）16:00前付款的订单，正常发货；1月21日至2月4日期间的订单，将于2月5日（正月初八）起按付款顺序陆续发出。",
        "偏远地区（新疆、西藏、青海等）的订单，建议尽早下单，以免节前无法送达。",
        "假期期间在线客服照常值班，工作时间为每天9:00-18:00，退换货申请将在节后统一处理。",
        "给您带来的不便，敬请谅解。祝大家新春快乐，阖家幸福！",
        "优家生活旗舰店 2025年1月10日",
    ]),
    ("recipe", "家常红烧肉，肥而不腻的小窍门", [
        "材料：带皮五花肉500克，冰糖30克，生抽两勺，老抽一勺，料酒两勺，姜片、葱段、八角、桂皮适量。",
        "第一步：五花肉切成3厘米见方的块，冷水下锅，加姜片和料酒焯水，煮出血沫后捞出，用温水冲洗干净。",
        "第二步：锅里放少许油，小火放入冰糖慢慢炒，炒到糖色变成枣红色、冒小泡的时候，马上下肉块翻炒上色。",
        "第三步：加入生抽、老抽、葱段和香料，倒入没过肉块的开水，大火烧开后转小火炖一个小时。",
        "第四步：最后开大火收汁，汤汁变得浓稠、能挂在肉上就可以出锅了。",
        "窍门：焯水一定要冷水下锅；炒糖色火候别太大，炒糊了会发苦；加水一定要加开水，加凉水肉会变柴。",
    ]),
    ("tech", "五款千元机续航实测：最长的撑了两天", [
        "这次我们挑选了五款售价在一千到一千五百元之间的手机，在相同条件下进行了续航测试：屏幕亮度固定为200尼特，开启Wi-Fi和蓝牙，循环播放在线视频、刷短视频和玩游戏。",
        "测试结果显示，电池容量最大的A机型成绩最好，从满电到自动关机共坚持了19小时42分钟，日常使用两天一充没有问题。",
        "B机型虽然电池只有5000毫安时，但得益于功耗较低的处理器，成绩只比A机型少了不到一个小时。",
        "表现最差的是E机型，同样的测试只坚持了12小时出头，而且玩游戏时机身发热明显。",
        "充电方面，C机型支持67瓦快充，从1%充到100%只用了41分钟；其余几款都在一个小时以上。",
        "总的来说，如果你最看重续航，A和B都是不错的选择；如果经常急着出门，快充更快的C机型会更省心。",
    ]),
    ("education", "小学三年级暑假推荐阅读书单", [
        "暑假是培养阅读习惯的好时机。我们根据课程标准和老师们的建议，整理了一份适合三年级学生的书单，家长可以根据孩子的兴趣选择。",
        "《稻草人》叶圣陶：中国第一部童话集，语言朴素，适合和孩子一起读、一起讨论。",
        "《昆虫记》（少儿版）法布尔：用讲故事的方式介绍昆虫的生活，很多孩子读完都会去小区里找蚂蚁。",
        "《夏洛的网》E·B·怀特：关于友谊和生命的故事，文字温暖，适合亲子共读。",
        "《中国神话故事》：盘古开天、女娲补天、精卫填海，这些故事孩子以后在课本里都会学到。",
        "建议每天固定阅读半小时，不必追求读得多，读完可以请孩子讲一讲最喜欢哪个情节。",
    ]),
    ("finance", "信用卡积分规则调整公告", [
        "尊敬的持卡人：",
        "为进一步优化用卡体验，我行将自2025年3月1日起调整信用卡积分规则，具体内容如下：",
        "一、普通消费每消费人民币20元累积1分，不足20元的部分不累积积分。",
        "二、房地产、汽车销售、批发类商户的交易以及公益类交易不再累积积分。",
        "三、积分有效期调整为五年，到期未使用的积分将自动清零。",
        "四、已累积的积分不受本次调整影响，可继续在积分商城兑换礼品或抵扣年费。",
        "如有疑问，请拨打客服热线400-800-8888咨询。感谢您一直以来的支持！",
    ]),
    ("travel", "大理三日游攻略：古城、洱海和苍山", [
        "第一天：抵达大理后直接入住古城。下午在人民路、洋人街随便逛逛，晚上去五华楼附近吃烤乳扇和饵块。",
        "第二天：租电动车环洱海。推荐走西线，从才村出发经喜洲到双廊，沿途可以看到大片稻田和白族民居。",
        "喜洲古镇的破酥粑粑一定要尝一尝，刚出炉的最好吃，五块钱一个。",
        "第三天：坐索道上苍山，山顶海拔接近四千米，温度比山下低很多，记得带外套。",
        "交通：大理火车站到古城打车大约四十元；古城内以步行为主，大部分景点之间距离不远。",
        "住宿：古城里的客栈价格从一百多到上千元不等，旺季一定要提前预订。",
        "注意：高原紫外线很强，防晒霜和墨镜必不可少。",
    ]),
    ("health", "秋冬季节谨防诺如病毒感染", [
        "进入秋冬季节，诺如病毒感染进入高发期。诺如病毒传染性强，主要通过被污染的食物、水以及接触患者的呕吐物、排泄物传播。",
        "感染后常见症状包括恶心、呕吐、腹泻、腹痛，部分患者会出现低烧。儿童以呕吐为主，成人以腹泻为主。",
        "大多数患者在两到三天内可自行痊愈，但要注意补充水分，防止脱水。如果出现精神差、尿量明显减少等情况，应及时就医。",
        "预防方面，要做到勤洗手，尤其是饭前便后；生吃的瓜果要洗净，海鲜要彻底煮熟。",
        "需要注意的是，含酒精的免洗洗手液对诺如病毒效果有限，最好用肥皂和流动水洗手二十秒以上。",
        "家中如有人感染，呕吐物要用含氯消毒剂处理，患者的餐具要单独使用并煮沸消毒。",
    ]),
    ("company", "关于我们 - 恒达精密机械有限公司", [
        "恒达精密机械有限公司成立于2006年，位于江苏省苏州市吴中经济开发区，是一家专业从事数控机床零部件研发、生产和销售的高新技术企业。",
        "公司占地面积三万平方米，现有员工四百余人，其中技术人员八十余名。拥有五轴加工中心、三坐标测量仪等先进设备两百多台。",
        "主要产品包括精密主轴、滚珠丝杠、直线导轨等，广泛应用于汽车、航空、模具和电子制造等行业，产品远销德国、日本、韩国等二十多个国家和地区。",
        "公司先后通过ISO 9001质量管理体系认证和ISO 14001环境管理体系认证，并获得发明专利十二项。",
        "我们始终坚持“质量第一、客户至上”的经营理念，竭诚欢迎国内外客户来厂参观、洽谈合作。",
        "联系电话：0512-6588 7766 传真：0512-6588 7767 地址：苏州市吴中区友谊路88号",
    ]),
    ("sports", "市业余围棋联赛落幕 李喆夺得冠军", [
        "为期两天的全市业余围棋联赛昨天在市体育中心落下帷幕，来自各区的一百二十八名棋手参加了比赛。",
        "经过七轮激烈角逐，二十二岁的大学生李喆以七战全胜的成绩夺得冠军，去年的冠军王堃获得亚军。",
        "李喆赛后表示，决赛那盘棋中盘一度落后，后来抓住对手的一个失误才扭转局面。",
        "本届比赛还首次设立了少儿组，年龄最小的选手只有七岁。组委会表示，明年将进一步扩大比赛规模。",
        "颁奖仪式上，市棋院院长刘镕为获奖选手颁发了奖杯和证书。",
    ]),
    ("culture", "书法作品展在市美术馆开幕", [
        "“翰墨春秋”书法作品展昨日在市美术馆开幕，共展出书法作品一百六十余件。",
        "展品中既有楷书、隶书，也有行草作品，其中一幅行书《寧靜致遠》和一幅隶书《厚德載物》吸引了不少观众驻足。",
        "参展作者年龄跨度很大，最年长的已经八十六岁，最年轻的还是一名初中生。",
        "展览将持续到下月十五日，每周一闭馆，观众可凭身份证免费入场。",
    ]),
]

# Extra paragraphs for a GB 18030 page with emoji and trade marks.
ZH_EMOJI = ("shop", "🔥双十一限时抢购🔥 洁丽®晾衣架", [
    "🎉 活动时间：11月1日0点至11月11日24点",
    "洁丽®电动晾衣架，支持Wi-Fi™远程控制，一键升降，LED照明 💡",
    "👍 好评率99%，已售出12万台",
    "下单立减200元，再送价值89元的衣架10个 🎁",
    "⚠️ 安装需预约，师傅上门免费安装",
    "© 2024 洁丽家居 版权所有",
])

ZH_HANT = [
    ("news", "颱風逼近 北部山區今晚起嚴防豪雨", [
        "中央氣象署今天上午發布海上颱風警報，預估颱風中心將於明天清晨最接近台灣東北部海面，北部及東北部山區今晚起有豪雨發生的機率。",
        "氣象署提醒，受颱風外圍環流影響，沿海地區風浪明顯偏大，民眾應避免前往海邊釣魚、戲水或觀浪。",
        "台北市政府表示，各區抽水站已完成整備，並呼籲低窪地區居民提前將車輛移至高處。",
        "交通部觀光署也提醒遊客，近期前往山區或離島旅遊前，應隨時留意最新天氣與交通資訊。",
        "是否停班停課，各縣市政府將於今晚八點前後視風雨情況決定並公布。",
    ]),
    ("shop", "手工牛軋糖禮盒（原味、蔓越莓、抹茶）", [
        "嚴選澳洲奶粉與台灣在地花生，每天少量手工製作，不添加防腐劑。",
        "口味：原味、蔓越莓、抹茶，每盒共三十顆，每顆獨立包裝。",
        "售價：新台幣450元，滿1000元免運費。",
        "保存方式：請置於陰涼乾燥處，避免陽光直射，開封後請盡早食用。",
        "保存期限：常溫三十天。",
        "訂購須知：年節期間訂單量大，約需七至十個工作天出貨，敬請見諒。",
    ]),
    ("forum", "[問題] 租屋押金被房東扣光該怎麼辦？", [
        "小弟上個月退租，房東說牆壁有釘孔、地板有刮痕，兩個月押金全部不退。",
        "當初入住時有拍照，釘孔是前一個房客留下的，但房東堅持是我弄的。",
        "請問這種情況可以去哪裡申訴？還是只能自認倒楣？",
        "推 可以先寄存證信函，再不行就去鄉鎮市公所申請調解，不用錢。",
        "推 入住的照片有日期嗎？有的話你勝算很大。",
        "→ 正常使用造成的耗損本來就不能扣押金，定型化契約裡有寫。",
    ]),
    ("blog", "台南兩天一夜小吃清單", [
        "第一站是國華街，早上九點就排滿了人。肉燥飯、碗粿、蝦仁飯各點一份，三個人分著吃剛剛好。",
        "下午去安平老街，買了蝦餅和蜜餞，順便到安平古堡走走，夕陽很美。",
        "晚上在花園夜市吃了臭豆腐和烤玉米，人潮多到幾乎走不動。",
        "第二天早上一定要吃牛肉湯，溫體牛肉片用熱湯一沖，鮮甜到不行。",
        "整趟下來花費不到兩千元，吃得非常滿足，下次還想再來。",
    ]),
    ("notice", "本校114學年度新生報到須知", [
        "一、報到時間：8月25日（星期一）上午9時至12時。",
        "二、報到地點：本校行政大樓一樓川堂。",
        "三、應繳資料：畢業證書影本、身分證正反面影本、二吋照片兩張，並請攜帶印章以便蓋章。",
        "四、未能親自報到者，得委託家長代為辦理，並請攜帶委託書。",
        "五、逾期未報到且未事先請假者，視同放棄入學資格。",
        "聯絡電話：(02)2345-6789 教務處註冊組 許小姐",
    ]),
    ("tech", "筆電散熱墊值得買嗎？實測告訴你", [
        "很多人覺得筆電散熱墊只是心理作用，這次我們用同一台筆電，在室溫28度的環境下各跑三十分鐘遊戲來比較。",
        "沒有散熱墊時，處理器溫度最高來到94度，而且出現降頻，畫面偶爾會卡頓。",
        "墊上散熱墊並開到最大風速後，最高溫度降到86度，全程沒有降頻。",
        "不過散熱墊本身的噪音不小，晚上使用可能會吵到家人。",
        "結論：如果你常用筆電打遊戲或剪片，散熱墊確實有幫助；只是上網、打文件的話，其實不太需要。",
    ]),
]

JA = [
    ("news", "新型車両、来月から運行開始へ", [
        "市営地下鉄は、来月1日から新型車両の営業運転を開始すると発表しました。",
        "新型車両は従来の車両に比べて消費電力を約30％削減しており、車内には多言語対応の案内表示器を設置しています。",
        "また、すべての車両に車いすやベビーカー向けのフリースペースを設けました。",
        "初日は始発から午前10時まで、記念乗車券を各駅で販売する予定です。",
        "交通局の担当者は「より快適で環境に優しい移動を提供したい」と話しています。",
    ]),
    ("shop", "【送料無料】国産ひのき まな板 L（45×24cm）", [
        "四国産のひのきを使用した、軽くて扱いやすいまな板です。",
        "ひのき特有の香りと抗菌作用で、清潔に長くお使いいただけます。",
        "サイズ：幅45cm×奥行24cm×厚さ2.5cm、重さ約900g",
        "価格：3,980円（税込）",
        "ご使用後はたわしで水洗いし、風通しの良い場所で立てて乾かしてください。",
        "※食器洗い乾燥機はご使用いただけません。",
    ]),
    ("blog", "京都・紅葉めぐり二日目", [
        "朝7時に宿を出て、まずは東福寺へ。開門前から行列ができていましたが、通天橋からの眺めは待つ価値がありました。",
        "昼は近くの蕎麦屋で、にしんそばをいただきました。甘く煮たにしんが意外と合います。",
        "午後は南禅寺から哲学の道を歩いて銀閣寺まで。途中の小さなカフェで休憩しました。",
        "夜は永観堂のライトアップへ。池に映る紅葉が本当にきれいで、しばらく言葉が出ませんでした。",
        "明日は嵐山に行く予定です。天気が良いといいな。",
    ]),
    ("notice", "システムメンテナンスのお知らせ", [
        "いつも当サービスをご利用いただき、誠にありがとうございます。",
        "下記の日程でシステムメンテナンスを実施いたします。",
        "日時：2025年4月12日（土）午前2時から午前6時まで",
        "内容：サーバー機器の交換およびソフトウェアの更新",
        "メンテナンス中は、ログインおよび商品のご購入ができません。",
        "ご迷惑をおかけいたしますが、ご理解のほどよろしくお願い申し上げます。",
    ]),
    ("forum", "Q. 観葉植物の葉が黄色くなってしまいました", [
        "ポトスを育てて一年ほどになりますが、最近下の方の葉が次々と黄色くなってきました。",
        "水やりは土の表面が乾いたらたっぷりあげています。置き場所は窓際です。",
        "A. 冬場なら水のあげすぎかもしれません。気温が低いと土がなかなか乾かないので、回数を減らしてみてください。",
        "A. 古い葉が自然に落ちているだけなら心配いりません。新しい葉が元気なら大丈夫ですよ。",
    ]),
]

KO = [
    ("news", "서울시, 심야 자율주행버스 운행 구간 확대", [
        "서울시는 다음 달부터 심야 자율주행버스 운행 구간을 청량리역까지 확대한다고 밝혔다.",
        "심야 자율주행버스는 평일 밤 11시 30분부터 다음 날 새벽 5시까지 약 70분 간격으로 운행하며, 요금은 기본요금 1,400원이다.",
        "시 관계자는 \"야간 이동이 많은 시민들의 교통 편의를 높이기 위해 노선을 확대하게 됐다\"고 말했다.",
        "안전을 위해 당분간은 운전석에 안전요원이 탑승하며, 입석은 허용되지 않는다.",
    ]),
    ("shop", "[무료배송] 제주 감귤 5kg 가정용", [
        "제주 서귀포 농장에서 직접 수확해 보내 드립니다.",
        "크기는 조금씩 다를 수 있으며, 가정용 상품이라 외관에 작은 흠집이 있을 수 있습니다.",
        "가격: 19,900원 (두 상자 이상 구매 시 10% 할인)",
        "수확 후 바로 발송하므로 받으신 뒤 2~3일 정도 상온에 두시면 더 달게 드실 수 있습니다.",
        "배송 기간: 주문 후 2~4일 (주말 및 공휴일 제외)",
    ]),
    ("blog", "부산 여행 둘째 날, 감천문화마을과 자갈치시장", [
        "아침 일찍 감천문화마을에 갔다. 알록달록한 집들이 언덕을 따라 층층이 이어져 있어서 어디서 찍어도 그림 같았다.",
        "어린 왕자 조형물 앞에는 사진을 찍으려는 사람들이 줄을 서 있었다.",
        "점심은 자갈치시장에서 회를 먹었다. 1층에서 생선을 고르면 2층 식당에서 바로 손질해 준다.",
        "저녁에는 광안리 해변에서 광안대교 야경을 보며 하루를 마무리했다.",
    ]),
    ("notice", "도서관 휴관 안내", [
        "시설 보수 공사로 인해 아래와 같이 임시 휴관합니다.",
        "휴관 기간: 3월 4일(월)부터 3월 15일(금)까지",
        "휴관 기간 중 대출한 도서의 반납 기한은 3월 22일까지 자동으로 연장됩니다.",
        "이용에 불편을 드려 죄송합니다.",
    ]),
]

# Syllables outside KS X 1001, only in the Windows extension of EUC-KR.
KO_UHC = ("blog", "똠방각하 다시 읽기", [
    "어릴 때 재미있게 읽었던 소설 똠방각하를 다시 꺼내 읽었다.",
    "주인공 똠방의 허세와 엉뚱함이 지금 읽어도 웃음을 준다.",
    "책장 한쪽에서 뷁 하고 떨어진 낡은 책갈피도 그대로였다.",
])

RU = [
    ("news", "В городе откроют три новых пункта приёма вторсырья", [
        "Городская администрация сообщила, что до конца месяца в Заречном, Северном и Центральном районах заработают три новых пункта приёма вторсырья.",
        "Жители смогут сдать пластик, стекло, макулатуру и алюминиевые банки. Приём будет вестись ежедневно с 9:00 до 20:00.",
        "По словам заместителя главы города, за прошлый год объём собранного вторсырья вырос почти на 40 %.",
        "«Люди всё чаще сортируют отходы дома, и нам важно, чтобы пункты были рядом», — отметил он.",
        "Адреса пунктов и правила сортировки опубликованы на сайте администрации.",
    ]),
    ("shop", "Чайник электрический, 1,7 л, нержавеющая сталь", [
        "Мощность 2200 Вт, закипает за 4 минуты.",
        "Автоматическое отключение при закипании и при отсутствии воды.",
        "Корпус из нержавеющей стали, подсветка синего цвета во время работы.",
        "Цена: 2 490 руб.",
        "Гарантия производителя — 1 год. Доставка по городу бесплатно при заказе от 3000 руб.",
    ]),
    ("blog", "Как я выучил испанский за год: личный опыт", [
        "Прошлой весной я решил, что пора наконец выучить испанский. Никаких курсов — только приложения, книги и разговорная практика.",
        "Первые три месяца занимался по 30 минут каждый день: грамматика по учебнику и новые слова на карточках.",
        "Потом нашёл собеседника из Валенсии, который учит русский. Мы созваниваемся два раза в неделю: полчаса говорим по-испански, полчаса по-русски.",
        "Сложнее всего давались времена глаголов. Помогло чтение простых детективов с карандашом в руках.",
        "Итог: через год я спокойно смотрю сериалы без субтитров и могу поддержать разговор на любую бытовую тему.",
    ]),
]

UK = [
    ("news", "У Львові відкрили оновлену бібліотеку для дітей", [
        "Після року ремонту у Львові знову відчинила двері дитяча бібліотека на вулиці Зеленій.",
        "Тут з'явилися ігрова кімната, зала для майстер-класів та понад дві тисячі нових книжок українською мовою.",
        "«Ми хотіли, щоб діти приходили сюди не лише по книжки, а й просто провести час», — розповіла директорка бібліотеки.",
        "Бібліотека працює щодня, крім понеділка, з 10:00 до 19:00. Вхід вільний.",
    ]),
    ("notice", "Оголошення: зміна графіка роботи", [
        "Шановні покупці! З 1 березня наш магазин працює за новим графіком.",
        "Понеділок – п'ятниця: з 9:00 до 20:00. Субота: з 10:00 до 18:00. Неділя — вихідний.",
        "Ґанок біля входу ремонтують, тому просимо заходити з боку двору.",
        "Дякуємо за розуміння!",
    ]),
]

FR = [
    ("news", "La médiathèque rouvre ses portes après six mois de travaux", [
        "Après six mois de travaux, la médiathèque municipale accueille de nouveau le public depuis samedi.",
        "Les espaces ont été entièrement repensés : un coin lecture pour les tout-petits, une salle de jeux vidéo et un atelier numérique ouvert à tous.",
        "« Nous voulions un lieu où l’on a envie de rester, pas seulement d’emprunter des livres », explique la directrice.",
        "L’inscription reste gratuite pour les habitants de la commune. Les horaires sont élargis : la médiathèque ouvre désormais le dimanche matin.",
        "Le coût total du chantier s’élève à 1,2 million d’euros, dont 400 000 € financés par la région.",
    ]),
    ("shop", "Bougie parfumée « Figuier » – 180 g", [
        "Bougie artisanale coulée à la main dans notre atelier de Grasse.",
        "Cire végétale, mèche en coton, durée de combustion d’environ 40 heures.",
        "Notes : feuille de figuier, lait de coco, bois de cèdre.",
        "Prix : 24,90 € TTC – livraison offerte dès 49 € d’achat.",
        "Conseil : lors du premier allumage, laissez la cire fondre sur toute la surface pour éviter l’effet tunnel.",
    ]),
    ("recipe", "Ma recette de quiche lorraine (la vraie, sans fromage !)", [
        "Dans ma famille, la quiche lorraine ne contient ni fromage ni oignons. Juste des lardons, des œufs et de la crème.",
        "Ingrédients : une pâte brisée, 200 g de lardons fumés, 3 œufs, 20 cl de crème fraîche épaisse, 20 cl de lait, sel, poivre, muscade.",
        "Faites revenir les lardons à sec dans une poêle, puis égouttez-les sur du papier absorbant.",
        "Battez les œufs avec la crème et le lait, assaisonnez (attention au sel, les lardons le sont déjà).",
        "Répartissez les lardons sur la pâte, versez l’appareil et enfournez 35 minutes à 180 °C.",
        "Servez tiède avec une salade verte. Bon appétit !",
    ]),
]

DE = [
    ("news", "Neue Radwege: Stadt investiert 4,5 Millionen Euro", [
        "Die Stadt will in den kommenden zwei Jahren rund 4,5 Millionen Euro in den Ausbau des Radwegenetzes investieren.",
        "Geplant sind unter anderem eine durchgehende Verbindung vom Hauptbahnhof zur Universität sowie geschützte Radstreifen auf der Bahnhofstraße.",
        "„Wir wollen, dass sich auch Kinder und ältere Menschen sicher fühlen“, sagte die Baudezernentin am Dienstag.",
        "Kritik kommt von Anwohnern der Bahnhofstraße: Durch die neuen Radstreifen fallen dort etwa 60 Parkplätze weg.",
        "Die Bauarbeiten sollen im Frühjahr beginnen. Über Umleitungen will die Stadt rechtzeitig informieren.",
    ]),
    ("shop", "Wanderschuhe „Alpin“ – Damen, wasserdicht", [
        "Wasserdichter Wanderschuh mit atmungsaktiver Membran, ideal für Tagestouren und leichte Trekkingtouren.",
        "Obermaterial: Veloursleder und Textil. Sohle: griffige Gummisohle mit Dämpfung.",
        "Gewicht: ca. 480 g pro Schuh (Größe 39).",
        "Preis: 129,95 € inkl. MwSt., kostenloser Versand und Rückversand.",
        "Hinweis: Die Schuhe fallen eher klein aus – wir empfehlen, eine halbe Nummer größer zu bestellen.",
    ]),
    ("blog", "Sauerteigbrot backen – meine Erfahrungen nach drei Monaten", [
        "Seit drei Monaten backe ich jedes Wochenende ein Sauerteigbrot. Die ersten Versuche waren, ehrlich gesagt, ziemlich flach.",
        "Der wichtigste Tipp: Geduld. Mein Anstellgut braucht im Winter bei 20 Grad fast zehn Stunden, bis es sich verdoppelt hat.",
        "Außerdem hat mir ein gusseiserner Topf sehr geholfen. Das Brot bekommt darin eine viel bessere Kruste.",
        "Mein aktuelles Rezept: 400 g Weizenmehl Type 550, 100 g Roggenmehl, 350 g Wasser, 100 g Anstellgut und 10 g Salz.",
        "Nächste Woche probiere ich eine Variante mit Walnüssen. Ich berichte!",
    ]),
]

ES = [
    ("news", "El ayuntamiento amplía el horario de las piscinas municipales", [
        "Las piscinas municipales abrirán hasta las 22:00 durante julio y agosto, según ha anunciado hoy el ayuntamiento.",
        "La medida responde a la petición de muchos vecinos, que prefieren bañarse cuando baja el calor.",
        "El precio de la entrada se mantiene en 3,50 € para adultos y 2 € para menores de 14 años y jubilados.",
        "Además, se reforzará el servicio de socorristas en las horas de mayor afluencia.",
        "¿Quieres más información? Consulta la web municipal o llama al 010.",
    ]),
    ("recipe", "Receta fácil de tortilla de patatas (con cebolla, por supuesto)", [
        "Para cuatro personas necesitas 5 huevos, 600 g de patatas, una cebolla mediana, aceite de oliva y sal.",
        "Pela y corta las patatas en láminas finas. Fríelas a fuego medio con la cebolla durante unos 20 minutos, sin que se doren demasiado.",
        "Escúrrelas bien y mézclalas con los huevos batidos. Deja reposar cinco minutos.",
        "Cuaja la tortilla en una sartén con un poco de aceite y dale la vuelta con ayuda de un plato.",
        "¡Buen provecho!",
    ]),
]

PL = [
    ("news", "Nowa linia tramwajowa połączy dworzec z osiedlem Zielone Wzgórze", [
        "Od poniedziałku pasażerowie mogą korzystać z nowej linii tramwajowej numer 18, która połączyła dworzec główny z osiedlem Zielone Wzgórze.",
        "Tramwaje kursują co 10 minut w godzinach szczytu i co 20 minut wieczorem oraz w weekendy.",
        "Budowa trasy trwała ponad dwa lata i kosztowała 210 mln zł, z czego większość pokryły środki unijne.",
        "Mieszkańcy są zadowoleni: dojazd do centrum skrócił się o prawie kwadrans.",
    ]),
    ("shop", "Miód wielokwiatowy z pasieki rodzinnej – 1 kg", [
        "Naturalny miód wielokwiatowy z naszej pasieki pod Zakopanem.",
        "Nie podgrzewamy ani nie filtrujemy miodu, dzięki czemu zachowuje wszystkie wartości odżywcze.",
        "Cena: 45 zł. Przy zamówieniu trzech słoików wysyłka gratis.",
        "Miód może się krystalizować – to naturalny proces, świadczący o jego jakości.",
    ]),
]

CS = [
    ("news", "Brno spustí nový systém sdílených kol", [
        "Od dubna budou mít obyvatelé Brna k dispozici přes 500 sdílených kol na 80 stanovištích po celém městě.",
        "První půlhodina jízdy bude zdarma, každá další započatá hodina vyjde na 25 Kč.",
        "Kola si lidé půjčí přes mobilní aplikaci nebo pomocí karty městské hromadné dopravy.",
        "Radnice počítá s tím, že systém pomůže ulevit přeplněným tramvajím v centru.",
    ]),
    ("blog", "Víkend v Krkonoších: túra na Sněžku", [
        "V sobotu ráno jsme vyrazili z Pece pod Sněžkou. Počasí bylo nejisté, ale nakonec se vyčasilo.",
        "Cesta přes Obří důl je náročnější, zato je to nejhezčí trasa, jakou znám.",
        "Na vrcholu foukal silný vítr a bylo jen pět stupňů, takže jsme se dlouho nezdrželi.",
        "Dolů jsme šli přes Růžovou horu a večer si dali v chatě zaslouženou polévku a pivo.",
    ]),
]

TR = [
    ("news", "Belediyeden çocuklara ücretsiz yaz okulu", [
        "Büyükşehir Belediyesi, 7-14 yaş arası çocuklar için ücretsiz yaz okulu düzenleyecek.",
        "Programda yüzme, satranç, resim ve kodlama atölyeleri yer alıyor.",
        "Kayıtlar 15 Haziran'da başlayacak ve kontenjanla sınırlı olacak.",
        "Başvurular belediyenin internet sitesi üzerinden ya da semt merkezlerinden yapılabilecek.",
    ]),
    ("shop", "El yapımı bakır cezve – 2 kişilik", [
        "Gaziantep'te ustalarımız tarafından el işçiliğiyle üretilmiştir.",
        "İç yüzeyi kalaylıdır, ocakta güvenle kullanılabilir.",
        "Fiyat: 650 TL. 500 TL ve üzeri siparişlerde kargo ücretsiz.",
        "Bulaşık makinesinde yıkanmamalıdır.",
    ]),
]

EL = [
    ("news", "Νέα δρομολόγια πλοίων για τις Κυκλάδες το καλοκαίρι", [
        "Περισσότερα δρομολόγια προς τις Κυκλάδες θα εκτελούνται από τον Ιούνιο, σύμφωνα με ανακοίνωση του υπουργείου Ναυτιλίας.",
        "Θα προστεθούν καθημερινά ταχύπλοα από τον Πειραιά προς τη Νάξο, την Πάρο και τη Σαντορίνη.",
        "Οι τιμές των εισιτηρίων παραμένουν στα ίδια επίπεδα με πέρυσι.",
        "Οι επιβάτες καλούνται να κλείνουν έγκαιρα τις θέσεις τους, ιδίως για τον Αύγουστο.",
    ]),
    ("shop", "Ελαιόλαδο εξαιρετικό παρθένο από την Κρήτη – 1 λίτρο", [
        "Ψυχρής έκθλιψης, από ελιές κορωνέικη που συλλέγονται με το χέρι.",
        "Οξύτητα κάτω από 0,3%.",
        "Τιμή: 12,50 € με ΦΠΑ.",
        "Φυλάσσεται σε δροσερό και σκοτεινό μέρος.",
    ]),
]

VI = [
    ("news", "Hà Nội mở thêm tuyến xe buýt điện nối sân bay Nội Bài", [
        "Từ tháng sau, hành khách có thể đi xe buýt điện từ trung tâm Hà Nội đến sân bay Nội Bài với giá vé 45.000 đồng.",
        "Tuyến xe chạy 30 phút một chuyến, từ 5 giờ sáng đến 11 giờ đêm.",
        "Trên xe có wifi miễn phí và chỗ để hành lý rộng rãi.",
    ]),
    ("recipe", "Cách pha cà phê trứng tại nhà", [
        "Nguyên liệu: 2 lòng đỏ trứng gà, 2 thìa sữa đặc, 1 thìa đường và một ly cà phê phin đậm.",
        "Đánh lòng đỏ trứng với sữa đặc và đường cho đến khi hỗn hợp bông mịn và chuyển sang màu vàng nhạt.",
        "Rót cà phê nóng ra cốc, sau đó nhẹ nhàng đổ lớp kem trứng lên trên.",
        "Thưởng thức ngay khi còn nóng. Chúc bạn thành công!",
    ]),
]

EN_ASCII = [
    ("news", "City Council Approves New Bike Lanes on Main Street", [
        "The city council voted 7-2 on Tuesday night to approve protected bike lanes along a two-mile stretch of Main Street.",
        "Supporters say the lanes will make cycling safer for commuters and students. Opponents worry about the loss of about 80 parking spaces.",
        "Construction is expected to begin in the spring and last about four months.",
        "\"This is a big step for our downtown,\" said council member Laura Kim. \"We heard from hundreds of residents who want safer streets.\"",
        "Businesses along the route will receive signs directing customers to nearby parking garages.",
    ]),
    ("shop", "Stainless Steel Water Bottle - 24 oz", [
        "Double-wall vacuum insulation keeps drinks cold for 24 hours and hot for 12.",
        "Leak-proof lid with a carrying loop. Fits most car cup holders.",
        "BPA-free, dishwasher safe (lid only).",
        "Price: $27.99. Free shipping on orders over $35.",
        "30-day money-back guarantee. No questions asked.",
    ]),
    ("forum", "Router keeps dropping Wi-Fi every few hours", [
        "My router drops the Wi-Fi connection every two or three hours. Wired devices stay connected. I already updated the firmware and changed the channel. Any ideas?",
        "Check whether the 2.4 GHz and 5 GHz bands use the same network name. Some devices get confused when switching between them.",
        "Could be overheating. Mine did the same thing until I moved it off the top of the cable box.",
        "Moving it fixed it! It's been stable for three days now. Thanks, everyone.",
    ]),
]

EN_1252 = [
    ("blog", "What I Learned From My First Year of Running", [
        "A year ago I couldn’t run for five minutes without stopping. Last Sunday I finished my first half marathon.",
        "The most important lesson: slow down. Most of my runs are at a pace where I can still hold a conversation.",
        "I also learned to listen to my body. When my knee started hurting in March, I took two weeks off instead of “pushing through” — and I’m glad I did.",
        "Good shoes matter more than fancy gear. Get fitted at a real running store if you can.",
        "Next goal? A full marathon in the fall. Wish me luck!",
    ]),
    ("shop", "Café Lumière – Weekend Brunch Menu", [
        "Eggs Benedict with smoked salmon – €14",
        "Crêpes with lemon and sugar – €8.50",
        "Avocado toast on sourdough – €11",
        "Fresh orange juice – €4.50 · Flat white – €3.80",
        "Served Saturday and Sunday, 9 am – 2 pm. Reservations recommended for groups of six or more.",
    ]),
    ("news", "Local Bakery Wins National Award for Its Croissants", [
        "A small bakery on Elm Street has been named the best in the country for its butter croissants.",
        "Owner Marie Dubois, who trained in Lyon, opened the shop five years ago with a single oven.",
        "“We still fold every batch by hand,” she said. “There’s no shortcut to good pastry.”",
        "The bakery plans to extend its hours on weekends to keep up with demand.",
    ]),
]

# ---------------------------------------------------------------- shorts
# Each short: (title or None, body text). Body text is one line unless it
# holds a line feed.

ZH_SHORT = [
    (None, "本店已关闭"),
    (None, "暂停营业"),
    (None, "本店已暂停营业，感谢您多年来的支持！"),
    ("404", "页面不存在或已被删除。"),
    ("网站维护", "网站维护中，请稍后访问。"),
    (None, "该商品已下架"),
    ("活动结束", "活动已结束，谢谢参与！"),
    (None, "系统升级中，预计今晚十点恢复。"),
    ("页面已迁移", "您访问的页面已迁移至新地址。"),
    ("今日特价", "今日特价：鸡蛋每斤四元九角"),
    (None, "本帖已被管理员锁定"),
    ("注册成功", "注册成功，请查收验证邮件。"),
    (None, "此链接已失效"),
    ("提示", "暂无数据"),
    ("欢迎光临", "欢迎光临"),
    (None, "下载地址已更新，请返回首页重新下载。"),
    ("登录超时", "登录超时，请重新登录。"),
    ("联系我们", "客服电话：400-820-1234"),
    (None, "营业时间：周一至周五 9:00-18:00"),
    ("停水通知", "因管道维修，本小区明天8:00至17:00停水，请提前储水。"),
    ("招聘", "招聘收银员两名，月薪四千五，包吃住。"),
    (None, "您的订单已提交，我们会尽快为您发货。"),
    ("公告", "本论坛禁止发布广告，违者封号。"),
    (None, "请使用微信扫码支付"),
    ("售罄", "很抱歉，本期团购名额已满。"),
    ("温馨提示", "外出请戴好口罩，勤洗手。"),
    (None, "今天的菜单：番茄炒蛋、青椒肉丝、紫菜蛋花汤。"),
    ("放假通知", "国庆节放假七天，10月8日正常上班。"),
]

ZH_CJK_ONLY = [
    "本店已关闭", "暂停营业", "欢迎光临本站", "新品上市敬请期待",
    "该页面正在建设中", "会员专区", "今日休息明天照常营业", "联系我们",
    "版权所有翻版必究", "招聘启事", "网站备案中", "秋季新款连衣裙热卖中",
    "请勿重复提交", "数据加载失败",
]

ZH_MIXED = [  # Chinese title over an English body
    ("产品说明", "Please read this manual carefully before use."),
    ("联系我们", "Email: service@example.com Tel: +86 21 5555 0100"),
    ("下载中心", "Version 3.2.1 released on 2024-05-01. Download the installer below."),
    ("公司简介", "We design and manufacture LED lighting for homes and offices since 2008."),
    ("常见问题", "Q: How do I reset my password? A: Click 'Forgot password' on the login page."),
    ("招聘", "We are hiring front-end engineers. Send your CV to hr@example.com."),
    ("关于", "Powered by nginx. It works!"),
    ("登录", "Username and password are required."),
    ("隐私政策", "We do not sell your personal data to third parties."),
    ("售后服务", "Warranty: 12 months. Keep your receipt."),
]

FULLWIDTH = [  # English or digits with only full-width punctuation beyond ASCII
    (None, "Price：￥99"),
    ("【Sale】", "【Sale】 All items 50% off this weekend"),
    (None, "Tel：0571-8888 6666"),
    (None, "（Closed today）"),
    ("Room", "Room ３０２"),
    (None, "Order No．２０２４０５１８"),
    ("FAQ", "Q：Where is my order？\nA：Please check the tracking number in your email。"),
    (None, "《User Guide》 v2.1"),
    (None, "Q：How to reset？"),
    (None, "Login ｜ Register"),
    ("ＶＩＰ", "ＶＩＰ only"),
    (None, "「OK」"),
]

ZH_HANT_SHORT = [
    (None, "本店暫停營業"),
    (None, "網站維護中，請稍後再試。"),
    ("歡迎光臨", "歡迎光臨"),
    (None, "聯絡我們"),
    ("公休", "今日公休，明天照常營業。"),
    (None, "商品已售完"),
    ("系統公告", "系統維護中請稍後再試"),
    (None, "本活動已結束，感謝您的參與！"),
    ("營業時間", "營業時間調整公告：每週一公休。"),
    (None, "許願池"),
    ("產品介紹", "Made in Taiwan. 100% cotton."),
    (None, "請先登入會員"),
    ("訂位", "本週末訂位已滿，請改訂其他時段。"),
    (None, "找不到您要的頁面"),
]

JA_SHORT = [
    (None, "本日休業"),
    (None, "ただいまメンテナンス中です。"),
    ("営業時間のご案内", "平日10時から19時まで営業しております。"),
    (None, "只今準備中"),
    ("売り切れ", "申し訳ございません。この商品は売り切れました。"),
    (None, "お問い合わせ"),
    ("404", "ページが見つかりません。"),
    (None, "表示できません"),
    ("お知らせ", "年末年始は休業いたします。"),
    (None, "ソフトウェア更新のお知らせ"),
    ("ログイン", "パスワードが違います。"),
    (None, "臨時休業"),
]

KO_SHORT = [
    (None, "오늘은 휴무입니다"),
    (None, "준비 중입니다."),
    ("공지사항", "공지사항"),
    (None, "품절"),
    ("404", "페이지를 찾을 수 없습니다."),
    (None, "서버 점검 중입니다. 잠시 후 다시 시도해 주세요."),
    ("문의", "문의하기"),
]

RU_SHORT = [
    (None, "Сайт на реконструкции"),
    ("404", "Страница не найдена."),
    (None, "Магазин временно закрыт."),
    ("Акция", "Скидки до 50 % на всю обувь!"),
    (None, "Контакты"),
    ("Объявление", "В пятницу офис работает до 15:00."),
]

UK_SHORT = [
    (None, "Сторінку не знайдено"),
    ("Увага", "Сайт тимчасово не працює. Вибачте за незручності."),
    (None, "Ґрунтовний ремонт їдальні завершено."),
]

FR_SHORT = [
    (None, "Fermé pour congés annuels."),
    ("Contact", "Écrivez-nous à contact@example.fr"),
    (None, "Page introuvable."),
    ("Soldes", "Jusqu’à −50 % sur toute la collection été !"),
    (None, "Prix : 12 €"),
    ("Info", "Le marché est déplacé place de l’Église."),
]

DE_SHORT = [
    (None, "Heute geschlossen. Wir öffnen morgen um 9 Uhr."),
    ("Impressum", "Verantwortlich: Jürgen Weiß, Lindenstraße 5, 80331 München"),
    (None, "Seite nicht gefunden. Zurück zur Startseite"),
    ("Öffnungszeiten", "Mo–Fr 8–18 Uhr, Sa 9–13 Uhr"),
]

ES_SHORT = [
    (None, "¡Cerrado por vacaciones!"),
    ("Contacto", "Llámenos al 912 345 678, de lunes a viernes."),
    (None, "Oferta: 2 × 1 en cafés hasta las 12:00."),
]

PL_SHORT = [(None, "Sklep zamknięty z powodu remontu."), ("Kontakt", "Zadzwoń: 22 123 45 67, pon.–pt.")]
CS_SHORT = [(None, "Dnes zavřeno."), ("Oznámení", "Kancelář je z technických důvodů uzavřena.")]
TR_SHORT = [(None, "Bugün kapalıyız."), ("Duyuru", "Sitemiz bakımdadır, lütfen daha sonra tekrar deneyin.")]
EL_SHORT = [(None, "Κλειστό λόγω ανακαίνισης."), ("Επικοινωνία", "Τηλέφωνο: 210 123 4567")]
VI_SHORT = [(None, "Cửa hàng tạm đóng cửa để sửa chữa.")]

EN_SHORT_ASCII = [
    (None, "Under construction"),
    ("404 Not Found", "The requested URL was not found on this server."),
    (None, "Site temporarily closed for maintenance."),
    ("Sale", "All shoes 30% off this week only."),
    (None, "Coming soon."),
    ("Notice", "Our office will be closed on Monday."),
    (None, "Please enable JavaScript to view this page."),
    ("Login", "Invalid username or password."),
    (None, "Thank you for your order!"),
    ("Contact", "Call us at (555) 010-2030."),
]

EN_SHORT_ACCENT = [  # English with one or two non-ASCII letters or marks
    (None, "Our café is closed today."),
    ("Careers", "Please send your résumé to jobs@example.com."),
    (None, "It’s not a bug, it’s a feature."),
    (None, "A naïve approach works fine here."),
    ("Dessert", "Try our crème caramel."),
    (None, "Don’t forget: doors open at 7 pm."),
    (None, "Piñata party this Saturday!"),
    ("Menu", "The jalapeño poppers are back."),
    (None, "Voilà, your order has shipped."),
    (None, "Total: €25"),
    ("Tickets", "Entry fee €5 per person."),
    (None, "Vote for José on Friday."),
    (None, "© 2024 Northwind Ltd. All rights reserved."),
    (None, "We’re hiring!"),
]

# ---------------------------------------------------------------- feeds
# Each feed pool: (channel title, [(item title, item description)]).

FEEDS = {
    "fr": [
        ("Actualités de la mairie", [
            ("Fermeture de la piscine le 14 juillet", "La piscine municipale sera fermée toute la journée du 14 juillet."),
            ("Collecte des encombrants", "Prochaine collecte le mardi 3 septembre. Merci de sortir vos objets la veille au soir."),
            ("Marché de Noël", "Les inscriptions des exposants sont ouvertes jusqu'au 15 octobre."),
            ("Concert à l'église Saint-Martin", "Entrée : 8 €. Au programme, des œuvres de Bach et de Vivaldi."),
            ("Travaux rue des Lilas", "La circulation sera alternée du 2 au 20 mai."),
        ]),
        ("Le blog de Camille", [
            ("Mes trois romans préférés de l'été", "Trois livres que j'ai dévorés sur la plage, et pourquoi je vous les conseille."),
            ("Balade en forêt de Fontainebleau", "Une boucle de 12 km, facile, avec de jolis points de vue sur les rochers."),
            ("Confiture de figues maison", "1 kg de figues, 500 g de sucre, un citron. C'est tout !"),
        ]),
    ],
    "de": [
        ("Vereinsnachrichten TSV Grünwald", [
            ("Sommerfest am 12. Juli", "Wir feiern ab 14 Uhr auf dem Sportplatz. Für Essen und Getränke ist gesorgt."),
            ("Neue Trainingszeiten", "Ab September trainiert die Jugend dienstags und donnerstags von 17 bis 19 Uhr."),
            ("Mitgliederversammlung", "Die Jahreshauptversammlung findet am 20. März im Vereinsheim statt."),
            ("Spendenaktion für neue Tore", "Vielen Dank! Es sind bereits 2.300 € zusammengekommen."),
        ]),
        ("Stadtbücherei – Neuigkeiten", [
            ("Lesung im Herbst", "Am 8. Oktober liest eine Autorin aus ihrem neuen Roman. Eintritt frei."),
            ("Geänderte Öffnungszeiten", "Ab sofort haben wir auch samstags von 10 bis 13 Uhr geöffnet."),
        ]),
    ],
    "zh-Hans": [
        ("店铺公告", [
            ("春节放假通知", "本店1月25日至2月5日放假，期间订单节后统一发货。"),
        ]),
        ("社区动态", [
            ("小区停车位改造完成", "经过一个月的施工，小区北门停车场已经重新开放，新增车位六十个。"),
            ("周末跳蚤市场", "本周六上午九点在中心广场举行，欢迎居民带上闲置物品参加。"),
            ("电梯维修通知", "3号楼电梯将于本周三进行年度检修，预计停用半天。"),
        ]),
        ("科技快讯", [
            ("国产大飞机完成新一轮试飞", "试飞历时三个小时，各项数据正常。"),
            ("多地上线电子社保卡", "市民可通过手机办理社保查询、医保结算等业务。"),
            ("新能源汽车下乡活动启动", "活动覆盖全国二十多个省份，部分车型最高补贴五千元。"),
            ("高校毕业生就业服务月开始", "各地将举办线上线下招聘会超过一万场。"),
        ]),
        ("美食日记", [
            ("今天做了葱油拌面", "葱要小火慢慢熬到焦黄，葱油才香。"),
        ]),
        ("海淘资讯", [
            ("德国保温杯直邮", "原价€35，本周直降€10，包邮到家。"),
            ("欧洲仓新品到货", "本周新到厨具二十余款，欢迎选购。"),
        ]),
    ],
    "zh-Hant": [
        ("社區公告", [
            ("垃圾車時間調整", "自下週一起，垃圾車改為晚上七點半抵達，請住戶配合。"),
            ("中秋節聯歡晚會", "本社區將於中庭舉辦中秋晚會，歡迎闔家參加。"),
        ]),
    ],
    "ja": [
        ("町内会だより", [
            ("夏祭りのお知らせ", "8月3日（土）午後5時から、中央公園で夏祭りを開催します。"),
            ("ごみの出し方が変わります", "4月から、プラスチックごみは毎週水曜日の回収になります。"),
        ]),
    ],
    "ko": [
        ("동네 소식", [
            ("주민센터 요가 교실 개강", "매주 화요일과 목요일 오전 10시에 진행됩니다."),
            ("공원 산책로 공사 안내", "이번 달 말까지 산책로 일부 구간 이용이 제한됩니다."),
        ]),
    ],
    "ru": [
        ("Новости района", [
            ("Во дворе на Садовой появится детская площадка", "Работы начнутся в мае и продлятся около месяца."),
            ("Отключение горячей воды", "С 10 по 24 июня в домах по улице Мира не будет горячей воды."),
            ("Ярмарка выходного дня", "В субботу на площади пройдёт ярмарка местных фермеров."),
        ]),
    ],
    "en": [
        ("Company Blog", [
            ("We're moving to a new office", "Starting June 1, our team will work from the new office on 5th Avenue."),
            ("Version 2.4 is out", "This release fixes several bugs and adds dark mode."),
            ("Holiday support hours", "Support will be available from 10 am to 4 pm during the holidays."),
        ]),
        ("Garden Notes", [
            ("When to plant garlic", "Plant cloves in mid-autumn, about two inches deep."),
            ("Tomatoes splitting?", "Uneven watering is the usual cause. Water deeply twice a week."),
        ]),
    ],
    "en-1252": [
        ("The Weekly Brew", [
            ("Our new café opens Monday", "Come by for a free flat white – first 50 guests only."),
            ("Barista’s pick", "This month’s single origin comes from Huila, Colombia."),
            ("Price update", "A regular latte now costs €3.60."),
        ]),
    ],
    "es": [
        ("Noticias del barrio", [
            ("Nuevo horario de la biblioteca", "A partir de septiembre abriremos también los sábados por la mañana."),
            ("Fiestas patronales", "Este año habrá conciertos, feria de artesanía y fuegos artificiales."),
        ]),
    ],
    "pl": [
        ("Wiadomości z osiedla", [
            ("Przegląd instalacji gazowej", "Technicy odwiedzą mieszkania w dniach 12–14 marca."),
            ("Nowe ławki w parku", "Zamontowano dziesięć nowych ławek przy alejce głównej."),
        ]),
    ],
    "cs": [
        ("Zprávy z obce", [
            ("Uzavírka silnice na Lhotu", "Od pondělí bude silnice kvůli opravě mostu uzavřena."),
            ("Svoz bioodpadu", "Hnědé popelnice se budou vyvážet každý pátek."),
        ]),
    ],
    "tr": [
        ("Mahalle haberleri", [
            ("Pazar yeri taşınıyor", "Salı pazarı önümüzdeki haftadan itibaren yeni otoparkta kurulacak."),
            ("Su kesintisi", "Çarşamba günü 09:00-17:00 arasında su verilemeyecek."),
        ]),
    ],
    "el": [
        ("Ειδήσεις του δήμου", [
            ("Καλοκαιρινό φεστιβάλ", "Συναυλίες και θεατρικές παραστάσεις στο δημοτικό θέατρο όλο τον Ιούλιο."),
            ("Διακοπή νερού", "Την Τρίτη δεν θα υπάρχει νερό στην οδό Αθηνάς από τις 8 έως τις 14."),
        ]),
    ],
}
