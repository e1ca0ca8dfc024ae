// The placeholder-skin generator: tables read strictly, pictures the same bytes every time,
// tinted per state, keyed in the corners, and loadable from the resources.
#include "platform/vcl/skins/skins.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/vcl/graphics.h"

namespace {

TEST(Skins, TableRowsParseAndBadRowsSayWhere) {
  std::string error;
  const auto rows = skins::parseTable(
      "# comment\n\nTForm1 Image_Close 17x16 NMP 0xFEFEFE  # trailing\nTForm1 Image_Back 630x467 - - plain\n", &error);
  ASSERT_TRUE(rows) << error;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].image, "Image_Close");
  EXPECT_EQ((*rows)[0].width, 17);
  EXPECT_EQ((*rows)[0].key, 0xFEFEFEu);
  EXPECT_FALSE((*rows)[1].key);
  EXPECT_TRUE((*rows)[1].plain);
  EXPECT_FALSE((*rows)[0].plain);

  const struct {
    const char* text;
    const char* where;
  } bad[] = {
      {"F I 10x10 NMP", "line 1"},
      {"F I 10x10 NMP - extra", "line 1"},
      {"F I 10x10 NMP - plain extra", "line 1"},
      {"\nF I 0x10 NMP -", "line 2"},
      {"F I 10 NMP -", "bad size"},
      {"F I 10x10 NM -", "states"},
      {"F I 10x10 NMP red", "key colour"},
      {"F I 10x10 NMP 0x1000000", "key colour"},
  };
  for (const auto& b : bad) {
    error.clear();
    EXPECT_FALSE(skins::parseTable(b.text, &error)) << b.text;
    EXPECT_NE(error.find(b.where), std::string::npos) << error;
  }
}

TEST(Skins, SameBytesTwiceAndStatesTintedWithKeyedCorners) {
  const skins::Row row{"TForm1", "Image_Play", 47, 26, "NMP", 0x0000FF};
  const auto first = skins::paintRow(row);
  const auto second = skins::paintRow(row);
  ASSERT_EQ(first.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(skins::encodePng(first[i]), skins::encodePng(second[i]));
  EXPECT_EQ(first[1].name, "Image_Play_M");

  QImage n, m, p;
  ASSERT_TRUE(n.loadFromData(QByteArray::fromStdString(skins::encodePng(first[0])), "PNG"));
  ASSERT_TRUE(m.loadFromData(QByteArray::fromStdString(skins::encodePng(first[1])), "PNG"));
  ASSERT_TRUE(p.loadFromData(QByteArray::fromStdString(skins::encodePng(first[2])), "PNG"));
  EXPECT_EQ(n.size(), QSize(47, 26));
  // Lighter under the mouse, darker pressed (a pixel of the fill, away from the label).
  const QPoint fillAt(3, 3);
  EXPECT_GT(qGray(m.pixel(fillAt)), qGray(n.pixel(fillAt)));
  EXPECT_LT(qGray(p.pixel(fillAt)), qGray(n.pixel(fillAt)));
  // The key 0x0000FF (red) fills the corners only.
  EXPECT_EQ(n.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(n.pixel(46, 25) & 0xFFFFFF, 0xFF0000u);
  EXPECT_NE(n.pixel(2, 0) & 0xFFFFFF, 0xFF0000u);
  // The label is written in: the middle row holds ink.
  int ink = 0;
  for (int x = 0; x < 47; ++x) ink += (n.pixel(x, 13) & 0xFFFFFF) == 0xFFFFFF;
  EXPECT_GT(ink, 3);

  // A plain picture carries no name: its middle row is the fill alone.
  skins::Row plainRow = row;
  plainRow.plain = true;
  const skins::Picture bare = skins::paintRow(plainRow)[0];
  for (int x = 1; x < 46; ++x) EXPECT_EQ(bare.pixels[13 * 47 + x], bare.pixels[13 * 47 + 1]) << x;
}

TEST(Skins, TheToolWritesTheSameFilesTwice) {
  QTemporaryDir a, b;
  ASSERT_TRUE(a.isValid() && b.isValid());
  const QString table = QString(DTV_SAMPLE_SKINS);
  for (const QTemporaryDir* dir : {&a, &b})
    ASSERT_EQ(QProcess::execute(QString(DTV_SKIN_GEN), {dir->path(), "skins", table}), 0);
  int files = 0;
  for (QDirIterator it(a.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext(); ++files) {
    const QString path = it.next();
    QFile fa(path), fb(b.path() + path.mid(a.path().size()));
    ASSERT_TRUE(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_EQ(fa.readAll(), fb.readAll()) << path.toStdString();
  }
  EXPECT_EQ(files, 14) << "13 pictures and the resource list";
  // A bad table stops the build with the line at fault.
  EXPECT_NE(QProcess::execute(QString(DTV_SKIN_GEN), {a.path(), "skins", a.path() + "/missing.skins"}), 0);
}

TEST(Skins, BuiltPicturesLoadFromTheResources) {
  TBitmap b;
  b.LoadFromFile(u":/skins/TSample/Image_Close_P.png");
  EXPECT_EQ(b.Width, 17);
  EXPECT_EQ(b.Height, 16);
  EXPECT_EQ(b.TransparentColor, 0xFEFEFE) << "the bottom-left corner carries the key";
}

}  // namespace
