/*
 * Builds metadata objects and packets, reads them back through their getters and compares exact
 * reference counts, order and texts. Getters hand out a new reference as a raw pointer, so the
 * tests put each non-null result into a Ptr, which adopts it without counting again. The expected
 * counts depend on that adoption.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/attribute.h>
#include <nx/sdk/ptr.h>

namespace nx::sdk::analytics {
namespace {

TEST(Metadata, addingAnAttributeTakesTheContainersOwnReference)
{
    const Ptr<Attribute> attribute = makePtr<Attribute>(IAttribute::Type::string, "Plate", "AB123");
    {
        const Ptr<ObjectMetadata> object = makePtr<ObjectMetadata>();
        object->addAttribute(attribute.get());
        // One reference is the local Ptr's, the other was added by the object for itself.
        EXPECT_EQ(attribute->refCount(), 2);

        ASSERT_EQ(object->attributeCount(), 1);
        {
            const Ptr<const IAttribute> got(object->attribute(0));
            ASSERT_TRUE(got);
            EXPECT_STREQ(got->name(), "Plate");
            EXPECT_STREQ(got->value(), "AB123");
            // The local Ptr, the object and got hold one each; had got counted again on adoption,
            // this would be 4.
            EXPECT_EQ(attribute->refCount(), 3);
        }
        EXPECT_EQ(attribute->refCount(), 2);
        EXPECT_EQ(object->attribute(1), nullptr);
        EXPECT_EQ(object->attribute(-1), nullptr);
    }
    // Destroying the object releases the reference its list held.
    EXPECT_EQ(attribute->refCount(), 1);
}

TEST(Metadata, attributesComeBackInTheirOrderHoweverManyAndWhicheverWayAdded)
{
    const Ptr<ObjectMetadata> object = makePtr<ObjectMetadata>();
    // Two is below the three inline slots, so this reserves nothing. Of the six attributes added,
    // 0 to 2 stay inline and 3 to 5 go to the vector, where index 3 is element 0.
    object->reserveAttributes(2);
    std::vector<Ptr<Attribute>> kept;
    for (int i = 0; i < 6; ++i)
    {
        const std::string value = "value " + std::to_string(i);
        auto attribute = i % 2 == 0
            ? makePtr<Attribute>(IAttribute::Type::string, "name " + std::to_string(i), value)
            : makePtr<Attribute>(IAttribute::Type::string, ConstantText("constant"), value);
        kept.push_back(attribute);
        // The raw pointer makes the object add a reference, while the moved Ptr hands over its
        // own; either way kept and the object end up with one each.
        if (i < 3)
            object->addAttribute(attribute.get());
        else
            object->addAttribute(std::move(attribute));
    }

    ASSERT_EQ(object->attributeCount(), 6);
    for (int i = 0; i < 6; ++i)
    {
        const Ptr<const IAttribute> got(object->attribute(i));
        ASSERT_EQ(got.get(), kept[(size_t) i].get()) << i;
        EXPECT_STREQ(got->name(), i % 2 == 0 ? ("name " + std::to_string(i)).c_str() : "constant");
        EXPECT_EQ(got->value(), "value " + std::to_string(i));
        // Ours, the object's and the one just handed out.
        EXPECT_EQ(kept[(size_t) i]->refCount(), 3) << i;
    }
    EXPECT_EQ(object->attribute(6), nullptr);
}

TEST(Metadata, aTypeIdReadsTheSameCopiedOrConstant)
{
    static const std::string kConstant = "zelvaron.plugin.obj_car";
    const Ptr<ObjectMetadata> object = makePtr<ObjectMetadata>();
    EXPECT_STREQ(object->typeId(), "");
    object->setTypeId(ConstantText(kConstant.c_str()));
    // Compares addresses, not characters: the constant must be referred to, so it has to outlive
    // the object.
    EXPECT_EQ(object->typeId(), kConstant.c_str());
    object->setTypeId(std::string("zelvaron.plugin.obj_person"));
    EXPECT_STREQ(object->typeId(), "zelvaron.plugin.obj_person");
    // The setter stores the text pointer as it is, so ConstantText itself must turn null into an
    // empty text.
    object->setTypeId(ConstantText(nullptr));
    EXPECT_STREQ(object->typeId(), "");
}

TEST(Metadata, aPacketKeepsItsItemsAliveAfterTheCreatorLetsGo)
{
    const Ptr<ObjectMetadataPacket> packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(1000000);
    packet->setDurationUs(33000);
    {
        const Ptr<ObjectMetadata> object = makePtr<ObjectMetadata>();
        object->setTypeId("zelvaron.plugin.obj_person");
        object->setBoundingBox(Rect{0.1F, 0.2F, 0.3F, 0.4F});
        // When the block ends, the packet's reference is the only one keeping the object alive.
        packet->addItem(object.get());
    }

    ASSERT_EQ(packet->count(), 1);
    const Ptr<const IObjectMetadata> item(packet->at(0));
    ASSERT_TRUE(item);
    EXPECT_STREQ(item->typeId(), "zelvaron.plugin.obj_person");
    EXPECT_FLOAT_EQ(item->boundingBox().width, 0.3F);
    EXPECT_EQ(packet->at(1), nullptr);
    EXPECT_EQ(packet->timestampUs(), 1000000);
    EXPECT_EQ(packet->durationUs(), 33000);
}

TEST(Metadata, packetsAnswerTheirWholeInterfaceChain)
{
    const Ptr<EventMetadataPacket> packet = makePtr<EventMetadataPacket>();
    for (const char* id:
        {"nx::sdk::analytics::IEventMetadataPacket", "nx::sdk::analytics::IMetadataPacket",
            "nx::sdk::analytics::IDataPacket", "nx::sdk::IRefCountable"})
    {
        const Ptr<IRefCountable> answer(packet->queryInterface(id));
        EXPECT_TRUE(answer) << id;
    }
    EXPECT_EQ(packet->queryInterface("nx::sdk::analytics::IObjectMetadataPacket"), nullptr);
    // Each successful query added a reference that its Ptr released; the failed one added none.
    EXPECT_EQ(packet->refCount(), 1);
}

} // namespace
} // namespace nx::sdk::analytics
