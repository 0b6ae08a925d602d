/*
 * Exercises the reference count, the interface lookup and the counted pointer on a small two-step
 * interface chain. The test object sets a caller's flag in its destructor, which lets a test
 * observe destruction without touching a deleted object. Most checks follow the count through each
 * operation, since a wrong count means either a leak or an early delete.
 */
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/interface.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/ref_countable.h>

namespace nx::sdk {
namespace {

class IAnimal: public Interface<IAnimal>
{
public:
    static constexpr const char* interfaceId() { return "test::IAnimal"; }
};

// Naming IAnimal as the base makes a lookup try this id first, then IAnimal's, then the root's.
class IDog: public Interface<IDog, IAnimal>
{
public:
    static constexpr const char* interfaceId() { return "test::IDog"; }
    virtual int legs() const = 0;
};

/** Reports its destruction, so that a test sees when the last reference went. */
class Dog: public RefCountable<IDog>
{
public:
    // The flag is written in the destructor, so it must outlive the object; null turns reporting
    // off.
    explicit Dog(bool* destroyed = nullptr): m_destroyed(destroyed) {}
    ~Dog() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    int legs() const override { return 4; }

private:
    bool* const m_destroyed;
};

TEST(RefCountable, startsWithOneReferenceAndDestroysItselfAtZero)
{
    bool destroyed = false;
    Dog* const dog = new Dog(&destroyed);
    EXPECT_EQ(dog->refCount(), 1);
    EXPECT_EQ(dog->addRef(), 2);
    EXPECT_EQ(dog->releaseRef(), 1);
    EXPECT_FALSE(destroyed);
    // This call deletes the object, so from here on only the flag may be read.
    EXPECT_EQ(dog->releaseRef(), 0);
    EXPECT_TRUE(destroyed);
}

TEST(RefCountable, referencesFromManyThreadsBalance)
{
    bool destroyed = false;
    Dog* const dog = new Dog(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [dog]()
            {
                // Each thread adds before it releases and the creator's reference stays
                // throughout, so the count moves between 1 and 5 and cannot reach zero while
                // threads run.
                for (int i = 0; i < 10000; ++i)
                {
                    dog->addRef();
                    dog->releaseRef();
                }
            });
    }
    for (std::thread& thread: threads)
        thread.join();
    EXPECT_EQ(dog->refCount(), 1);
    dog->releaseRef();
    EXPECT_TRUE(destroyed);
}

TEST(InterfaceQuery, answersEveryIdOfTheChainWithANewReferenceAndNothingElse)
{
    const Ptr<Dog> dog = makePtr<Dog>();
    IRefCountable* const asRoot = static_cast<IRefCountable*>(static_cast<IDog*>(dog.get()));

    for (const char* id: {"test::IDog", "test::IAnimal", "nx::sdk::IRefCountable"})
    {
        const int before = dog->refCount();
        IRefCountable* const answer = dog->queryInterface(id);
        EXPECT_EQ(answer, asRoot) << id;
        EXPECT_EQ(dog->refCount(), before + 1) << id;
        answer->releaseRef();
    }
    // Near misses: the whole text is compared, so an added character, a different case or a
    // trailing space is refused.
    for (const char* id: {"test::ICat", "test::IDog1", "test::idog", "", "nx::sdk::IRefCountable "})
    {
        EXPECT_EQ(dog->queryInterface(id), nullptr) << id;
        EXPECT_EQ(dog->refCount(), 1) << id;
    }
    EXPECT_EQ(dog->queryInterface(nullptr), nullptr);
    EXPECT_EQ(dog->refCount(), 1);
}

TEST(InterfaceQuery, queryInterfacePtrGivesAnOwningPointerOrEmpty)
{
    const Ptr<Dog> dog = makePtr<Dog>();
    {
        const Ptr<IAnimal> animal = queryInterfacePtr<IAnimal>(dog);
        ASSERT_TRUE(animal);
        EXPECT_EQ(dog->refCount(), 2);
        // The query is virtual, so it starts at IDog even when called through an IAnimal pointer;
        // that is how the more derived interface is found.
        const Ptr<IDog> backToDog = queryInterfacePtr<IDog>(animal);
        ASSERT_TRUE(backToDog);
        EXPECT_EQ(backToDog->legs(), 4);
        EXPECT_EQ(dog->refCount(), 3);
    }
    EXPECT_EQ(dog->refCount(), 1);
    // The cast gives the null pointer a type from which the template argument can be deduced.
    EXPECT_FALSE(queryInterfacePtr<IDog>(static_cast<IAnimal*>(nullptr)));
}

TEST(Ptr, adoptsSharesCopiesMovesAndReleases)
{
    bool destroyed = false;
    Dog* const raw = new Dog(&destroyed);
    {
        Ptr<Dog> owner(raw); //< Adopts the creator's reference.
        EXPECT_EQ(raw->refCount(), 1);

        Ptr<Dog> copy = owner;
        EXPECT_EQ(raw->refCount(), 2);

        Ptr<IDog> moved = std::move(copy); //< Converting move: no new reference.
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved.get(), raw);
        EXPECT_EQ(raw->refCount(), 2);

        Ptr<Dog> shared = shareToPtr(raw);
        EXPECT_EQ(raw->refCount(), 3);

        shared = shared; //< Self-assignment keeps the reference.
        EXPECT_EQ(raw->refCount(), 3);
        // Move assignment checks for itself first; without that, it would release the reference
        // and leave the pointer empty.
        shared = std::move(shared);
        EXPECT_EQ(raw->refCount(), 3);

        // Of the three references, held by owner, moved and shared, this drops one.
        moved.reset();
        EXPECT_EQ(raw->refCount(), 2);

        Dog* const given = shared.releasePtr(); //< The reference leaves with the pointer.
        EXPECT_FALSE(shared);
        EXPECT_EQ(raw->refCount(), 2);
        given->releaseRef();
        // Only owner's reference is left, and the end of the scope releases it.
        EXPECT_EQ(raw->refCount(), 1);
    }
    EXPECT_TRUE(destroyed);
}

TEST(Ptr, assignmentReleasesTheObjectHeldBefore)
{
    bool firstDestroyed = false;
    bool secondDestroyed = false;
    Ptr<Dog> first = makePtr<Dog>(&firstDestroyed);
    const Ptr<Dog> second = makePtr<Dog>(&secondDestroyed);

    // The first object had a single reference, so replacing it destroys it at once, while the
    // second object's count rises from 1 to 2.
    first = second;
    EXPECT_TRUE(firstDestroyed);
    EXPECT_EQ(second->refCount(), 2);

    // Null converts to an empty Ptr, which is then move-assigned, releasing the shared reference.
    first = nullptr;
    EXPECT_EQ(second->refCount(), 1);
    EXPECT_FALSE(secondDestroyed);
}

} // namespace
} // namespace nx::sdk
